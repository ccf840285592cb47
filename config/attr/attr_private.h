// The attribute table as the library works on it.
// Private to config/attr/: included by its own files and tests only.
#pragma once

#include <array>
#include <cstdint>

#include "config/attr/attr.h"

namespace attr {

struct Entry {
    uint32_t key = 0;
    uint32_t configurator = 0;
};
using Table = std::array<Entry, ATTR_TABLE_ENTRIES>;

// The stored form: each entry as two 32-bit little-endian words.
void encode(const Table& table, uint8_t* out);
Table decode(const uint8_t* bytes);

// Manual configurators (people, through any interface) all rank as the user.
uint32_t effectiveConfigurator(uint32_t configurator);

}  // namespace attr
