// The key material of the store cipher, read from the settings once, before first use.
// Private to config/ciphers/: included by its own files and tests only.
#pragma once

#include <cstdint>

#include "config/ciphers/ciphers.h"

namespace ciphers {

struct KeyMaterial {
    uint8_t table[SEC_KEY_TABLE_ENTRIES][SEC_DIGEST_SIZE];
    uint8_t fallbackKey[SEC_AES_KEY_SIZE];
};

const KeyMaterial& keyMaterial();

// Adds the card's LAN packet counters (those keys that exist) to a little-endian word of a
// new seed or internal key.
void addLanCounters(uint8_t* word);
// The password's working key for the given address and the card's part number: the length
// of the part number read, or the failing data-manager result.
int deriveForAddress(const uint8_t* internalKey, const uint8_t* mac, uint8_t* workingKey);

}  // namespace ciphers
