// The key material of the store cipher, read from the settings once, before first use.
#pragma once

#include <cstdint>

#include "config/ciphers/ciphers.h"

namespace ciphers {

struct KeyMaterial {
    uint8_t table[SEC_KEY_TABLE_ENTRIES][SEC_DIGEST_SIZE];
    uint8_t fallbackKey[SEC_AES_KEY_SIZE];
};

const KeyMaterial& keyMaterial();

}  // namespace ciphers
