// The keys of component 0x43 and the helpers the task and the console share.
// Private to security/: included by its own files and tests only.
#pragma once

#include <cstdint>

#include "security/sec_certs.h"

namespace sec {

// The request record of cKeySecurityRequest.
struct SecurityRequest {
    uint32_t code;
    uint32_t argument;
};

enum Result : uint32_t { kIdle = 0, kInProgress = 1, kDone = 2, kFailed = 3 };

constexpr uint32_t kRequestBytes = 1300;   // PEM text of a certificate request
constexpr uint32_t kSpareBytes = 2048;
constexpr uint32_t kDateBytes = 21;

// Creates every key of the component and opens the secure store: 0 or -1.
int createSecurityDMKeys();

// A key's value (binary keys): empty when absent or unreadable; ok false on a read error.
Bytes readBinary(uint32_t key, bool* ok = nullptr);
bool writeBinary(uint32_t key, const Bytes& value);
bool clearItem(uint32_t key);
uint32_t u32(uint32_t key, uint32_t fallback);

// The default subject (false when the card's address or part number cannot be read) and the
// default validity texts (false when the build and manufacturing dates give none).
bool defaultSubject(CertSubjectName* out);
bool defaultDates(char* start, char* end);
// The card's address as 12 uppercase hex digits.
bool macHex(char out[13]);

}  // namespace sec

namespace sec {
// Registers the keys that configurators set in a session with the transaction manager: 0 or -1.
int registerSecurityWithTM();
}  // namespace sec
