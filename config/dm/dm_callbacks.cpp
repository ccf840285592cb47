// Standard callbacks for owners that keep a key's value in their own variable or array (the
// storage context).
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/dm/dm_table.h"

using dm::fail;

namespace {

enum Direction { kGet, kSet };

// Copies one element between the caller's buffer and the storage at element.
int copyElement(Direction dir, uint8_t* element, void* buffer, uint32_t key, uint32_t length,
                int unknownTypeCode) {
    switch (key & DM_KEY_TYPE_MASK) {
    case DM_TYPE_UINT32:
    case DM_TYPE_IPADDR:
        if (length < 4) return fail(S_dm_TOO_LONG);
        if (dir == kGet) std::memcpy(buffer, element, 4);
        else std::memcpy(element, buffer, 4);
        return 0;
    case DM_TYPE_STRING: {
        if (length == 0) return fail(S_dm_TOO_LONG);
        // Text up to its terminator, always terminated within length.
        const char* from = static_cast<const char*>(dir == kGet ? static_cast<void*>(element)
                                                                : buffer);
        char* to = static_cast<char*>(dir == kGet ? buffer : static_cast<void*>(element));
        const size_t n = strnlen(from, length - 1);
        std::memmove(to, from, n);
        to[n] = '\0';
        return 0;
    }
    case DM_TYPE_STRUCT:
    case DM_TYPE_UNICODE:
        if (dir == kGet) std::memcpy(buffer, element, length);
        else std::memcpy(element, buffer, length);
        return 0;
    default:
        return fail(unknownTypeCode);
    }
}

int single(Direction dir, void* context, void* buffer, uint32_t key, uint32_t length,
           uint32_t index) {
    if (index != 0) return fail(S_dm_BAD_INDEX);
    if (!context) return fail(S_dm_NO_MEMORY);
    return copyElement(dir, static_cast<uint8_t*>(context), buffer, key, length,
                       S_dm_SET_FAILED);
}

int array(Direction dir, void* context, void* buffer, uint32_t key, uint32_t length,
          uint32_t index) {
    if (!context) return fail(S_dm_NO_MEMORY);
    const uint32_t type = key & DM_KEY_TYPE_MASK;
    size_t stride = 4;
    if (type != DM_TYPE_UINT32 && type != DM_TYPE_IPADDR) {
        // The entry, not dmKeyMaxSize: the callbacks also run while the key is being created.
        dm::Dm* d = dm::Dm::get();
        if (!d) return -1;
        dm::DmLockGuard hold(d->lock());
        const dm::KeyInfoEntry* entry = d->tableFor(key).lookup(key);
        if (!entry) return fail(S_dm_NO_KEY);
        stride = entry->maxSize();
    }
    return copyElement(dir, static_cast<uint8_t*>(context) + index * stride, buffer, key,
                       length, dir == kGet ? S_dm_GET_FAILED : S_dm_SET_FAILED);
}

}  // namespace

extern "C" {

int dmGetDefault(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    return single(kGet, context, buffer, key, length, index);
}

int dmSetDefault(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    return single(kSet, context, buffer, key, length, index);
}

int dmGetDefaultArray(void* context, void* buffer, uint32_t key, uint32_t length,
                      uint32_t index) {
    return array(kGet, context, buffer, key, length, index);
}

int dmSetDefaultArray(void* context, void* buffer, uint32_t key, uint32_t length,
                      uint32_t index) {
    return array(kSet, context, buffer, key, length, index);
}

int dmValDefault(uint32_t, const void*) { return 0; }

}  // extern "C"
