// The requests a printer sends its card, built from the profile, and the checks of what a
// card must answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/printer/printer_profile.h"
#include "host/printer/printer_records.h"

namespace printer {

constexpr uint32_t kPgpBufferBytes = 257;   // every request buffer holds a full card reply
constexpr uint8_t kMappingStream = 0;
constexpr uint8_t kMappingDatagram = 1;
constexpr uint32_t kIdentifyBytes = 32;

PgpRequest identifyRequest(const Profile& profile);
PgpRequest nlsRequest(uint8_t language);
PgpRequest cardConfigRequest(const std::string& keyword, const std::string& value);
PgpRequest asciiStatusRequest(int modifier, const std::string& text);
PgpRequest asyncStatusRequest(const std::array<uint8_t, kStatusBytes>& status);
// Stream or datagram mapping of one channel number; services (stream numbers outside 1 to 96
// only) are the names of a general service, sent NUL-separated.
PgpRequest mappingRequest(uint8_t channel_class, uint16_t number, uint16_t min_size,
                          uint16_t max_size, const std::vector<std::string>& services = {});

// The request as a packet for the printer's ring (tag 0: the next one when it is queued).
Outgoing pgpPacket(const PgpRequest& request, const std::string& what, uint32_t tag = 0);

// Empty when data is the card's identify record, else what is wrong with it.
std::string checkCardIdentify(const std::vector<uint8_t>& data);

}  // namespace printer
