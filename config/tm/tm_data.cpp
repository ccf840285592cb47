// Staged values to and from the data manager, by session type.
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/tm/tm_private.h"

namespace {

bool isAddress(uint32_t key) { return (key & DM_KEY_TYPE_MASK) == DM_TYPE_IPADDR; }

// The data manager's failure as a session status.
uint32_t statusOf(int dmError) {
    switch (dmError) {
    case S_dm_NO_KEY: return 0x80000005u;
    case S_dm_BAD_VALUE: return 0x8000000bu;
    case S_dm_TOO_LONG: return 0x80000015u;
    default: return 0x80000001u;
    }
}

uint32_t word(const void* value) {
    uint32_t v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

}  // namespace

uint32_t tmLoadValue(uint32_t key, zkDatatype_t type, void* buffer, uint32_t length,
                     uint32_t index, bool multi, uint32_t* lengthRead) {
    if (!multi) index = 0;
    int n = -1;
    switch (type) {
    case ZK_TYPE_UINT32: {
        if (length < 4) return TM_E_LENGTH;
        uint32_t v = 0;
        n = dmGetUint32(key, &v, index);
        if (n >= 0) std::memcpy(buffer, &v, 4);
        break;
    }
    case ZK_TYPE_STRING: n = dmGetString(key, static_cast<char*>(buffer), length, index); break;
    case ZK_TYPE_STRUCT:
        if (isAddress(key)) {
            if (length < 4) return TM_E_LENGTH;
            uint32_t v = 0;
            n = dmGetIpAddr(key, &v, index);
            if (n >= 0) std::memcpy(buffer, &v, 4);
        } else {
            n = dmGetStruct(key, buffer, length, index);
        }
        break;
    case ZK_TYPE_VARSTRUCT: n = dmGetUniCode(key, buffer, length, index); break;
    default: return 0x80000001u;
    }
    if (n < 0) return statusOf(errno);
    if (lengthRead) *lengthRead = uint32_t(n);
    return TM_OK;
}

uint32_t tmStoreValue(uint32_t key, zkDatatype_t type, const void* value, uint32_t length,
                      uint32_t index, bool multi) {
    if (!multi) index = 0;
    int n = -1;
    switch (type) {
    case ZK_TYPE_UINT32: n = dmSetUint32(key, word(value), index); break;
    case ZK_TYPE_STRING: n = dmSetString(key, static_cast<const char*>(value), index); break;
    case ZK_TYPE_STRUCT:
        n = isAddress(key) ? dmSetIpAddr(key, word(value), index)
                           : dmSetStruct(key, value, length, index);
        break;
    case ZK_TYPE_VARSTRUCT: n = dmSetUniCode(key, value, length, index); break;
    default: return 0x80000001u;
    }
    return n < 0 ? statusOf(errno) : TM_OK;
}

bool tmValidateValue(uint32_t key, zkDatatype_t, const void* value, uint32_t length,
                     uint32_t index) {
    int r = 0;
    switch (key & DM_KEY_TYPE_MASK) {
    case DM_TYPE_UINT32: r = dmValidateUint32(key, word(value)); break;
    case DM_TYPE_IPADDR: r = dmValidateIpAddr(key, word(value)); break;
    case DM_TYPE_STRING: r = dmValidateString(key, static_cast<const char*>(value)); break;
    case DM_TYPE_STRUCT: r = dmValidateStruct(key, value); break;
    case DM_TYPE_UNICODE: r = dmValidateUniCode(key, value, length, index); break;
    default: return true;
    }
    return r == 0 || errno == S_dm_NO_VALIDATOR;
}

uint32_t tmElementSize(uint32_t key) {
    const int size = dmKeyMaxSize(key);
    return size > 0 ? uint32_t(size) : 0;
}
