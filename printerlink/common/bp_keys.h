// The data-manager keys the printer link writes, and the seam through which it writes them.
// Who includes it: every room of the printer link (common/ up to bp/, and printerlink_init.cpp) and
// the link's and start-up's tests; other folders reach the link through printerlink/printerlink.h
// only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/keys/cardcfg_keys.h"
#include "config/keys/dm_keys.h"
#include "config/keys/printerlink_keys.h"

namespace printerlink {


// Values of cKeyBpState.
enum BpState : uint32_t { kBpWaiting = 2, kBpIdentified = 3, kBpRegistered = 4, kBpException = 5 };

// Start type that asks for factory defaults (Identify byte 1).
constexpr uint32_t kStartTypeFactory = 4;
constexpr uint32_t kStartTypeTakeOver = 2;

// What the link needs of the data manager and the language store. Every call answers like
// the data manager: a count (0 or more) on success, -1 on failure.
class BpKeys {
public:
    virtual ~BpKeys() = default;
    virtual int getUint32(uint32_t key, uint32_t* value) = 0;
    virtual int setUint32(uint32_t key, uint32_t value) = 0;
    virtual int getString(uint32_t key, std::string* value) = 0;
    virtual int setString(uint32_t key, const std::string& value) = 0;
    virtual int increment(uint32_t key) = 0;
    // Sets all values in one operation, so that readers see them change together.
    virtual int setList(const std::vector<std::pair<uint32_t, uint32_t>>& values) = 0;
    // The persistent keys whose stored values appear once the printer identified itself.
    virtual int createIdentifyKeys() = 0;
    // The code-page word of a language the language table knows; false when unknown.
    virtual bool languageCodePage(uint32_t language, uint16_t* codePage) = 0;
};

}  // namespace printerlink
