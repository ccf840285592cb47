// The key tables of the LAN port: one row per key, created by type. Private to the LAN-port
// files of netif/ and their tests.
#pragma once

#include <cstdint>

#include "config/dm/dm.h"

namespace netif {

enum : uint32_t { kKeyWord = 1, kKeyStruct = 2, kKeyString = 3 };

struct KeyRow {
    uint32_t key;
    uint32_t size;
    DmAccessFn get;
    DmAccessFn set;
    DmValidateFn validate;
    uint32_t type;
    uint32_t initialWord = 0;
    const uint8_t* initialBytes = nullptr;
};

// Creates every row before the one with key 0, with that element count; a row of an unknown
// type is skipped with a log line naming `who`. 0, or -1 when a key could not be made.
int createKeyTable(const KeyRow* table, uint32_t count, const char* who);

// A 32-bit value into / out of a key's buffer; -1 for a null or short buffer.
int putWord(void* buffer, uint32_t length, uint32_t value);
int takeWord(const void* buffer, uint32_t length, uint32_t* value);

}  // namespace netif
