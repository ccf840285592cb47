// XDM: the card's XML description of itself (the device ticket a management client reads) and
// the intent tickets that change its settings, read and applied in transaction sessions under
// the caller's role. Guests, monitors and roles without a password are read-only; an intent
// ticket is applied whole at its end or not at all.
// Private to webservices/ and its tests.
#pragma once

#include <string>
#include <vector>

#include "config/tm/tm_types.h"

namespace xdm {

// The parts of the device ticket.
enum Part { kInformation = 1, kConfiguration = 2, kMetrics = 3, kServices = 4, kStatus = 5, kDevice = 6 };

extern const char kXdmNs[], kDictionaryNs[], kIpsecNs[], kBsiNs[], kSetIntentNs[], kSetCapNs[];

// 0 with the ticket of PART in OUT, or -1 with the exception message.
int get(eUserRole role, int part, std::string* out);
// 0 with the response ticket (empty when none is wanted), or -1 with the exception message.
int set(eUserRole role, bool responseWanted, const std::string& ticket, std::string* out);
// Whether ROLE may change the card through an intent ticket.
bool mayWrite(eUserRole role);

// A service listed in the device ticket.
struct Service {
    std::string id, urn, name, version, type, location, descriptionUri, supportUri, state, entryPoint, wsdl;
};
int registerService(const Service& service);
int unregisterService(const std::string& id);

}  // namespace xdm

extern "C" int xdmLibInit(void);
