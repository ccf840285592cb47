// Data-manager access by type selector.
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "services/zk/zk_private.h"

namespace {

zkStatus_t statusOf(int dmError) {
    switch (dmError) {
    case S_dm_NO_KEY: return ZK_ST_DATA_NOT_FOUND;
    case S_dm_BAD_VALUE: return ZK_ST_DATA_INVALID;
    case S_dm_TOO_LONG: return ZK_ST_DATA_LENGTH;
    default: return ZK_ST_FAILURE;
    }
}

int ngErrnoOf(int dmError) {
    switch (dmError) {
    case S_dm_NO_KEY: return ZK_NG_ENOENT;
    case S_dm_TOO_LONG: return ZK_NG_EMSGSIZE;
    case S_dm_BAD_VALUE:
    case S_dm_INVALID: return ZK_NG_EINVAL;
    default: return ZK_NG_EPERM;
    }
}

constexpr int kBadType = -2;   // not a data-manager result: the selector is unknown

// The data manager's result (-1 with its errno), or kBadType.
int get(uint32_t key, uint32_t type, void* buffer, uint32_t length, uint32_t index) {
    switch (type) {
    case ZK_DATA_UINT32:
        return dmGetUint32(key, static_cast<uint32_t*>(buffer), index);
    case ZK_DATA_STRING:
        return dmGetString(key, static_cast<char*>(buffer), length, index);
    case ZK_DATA_STRUCT:
        if (dmKeyType(key) == DM_TYPE_IPADDR)
            return dmGetIpAddr(key, static_cast<uint32_t*>(buffer), index);
        return dmGetStruct(key, buffer, length, index);
    case ZK_DATA_UNICODE:
        return dmGetUniCode(key, buffer, length, index);
    default:
        return kBadType;
    }
}

int set(uint32_t key, uint32_t type, const void* buffer, uint32_t length, uint32_t index) {
    if (!buffer && type <= ZK_DATA_UNICODE) {
        errno = S_dm_NULL_BUFFER;
        return -1;
    }
    switch (type) {
    case ZK_DATA_UINT32: {
        uint32_t v;
        memcpy(&v, buffer, sizeof v);
        return dmSetUint32(key, v, index);
    }
    case ZK_DATA_STRING:
        return dmSetString(key, static_cast<const char*>(buffer), index);
    case ZK_DATA_STRUCT:
        if (dmKeyType(key) == DM_TYPE_IPADDR) {
            uint32_t v;
            memcpy(&v, buffer, sizeof v);
            return dmSetIpAddr(key, v, index);
        }
        return dmSetStruct(key, buffer, length, index);
    case ZK_DATA_UNICODE:
        return dmSetUniCode(key, buffer, length, index);
    default:
        return kBadType;
    }
}

zkStatus_t classic(int r, bool isGet) {
    if (r == kBadType) return ZK_ST_FAILURE;
    if (r < 0) return statusOf(errno);
    return isGet ? zkStatus_t(r) : ZK_ST_OK;
}

int ng(int r, bool isGet) {
    if (r == kBadType) {
        errno = ZK_NG_EINVAL;
        return -1;
    }
    if (r < 0) {
        errno = ngErrnoOf(errno);
        return -1;
    }
    return isGet ? r : 0;
}

}  // namespace

extern "C" {

zkStatus_t zkDataGet(uint32_t key, uint32_t type, void* buffer, uint32_t length) {
    return classic(get(key, type, buffer, length, 0), true);
}
zkStatus_t zkDataMGet(uint32_t key, uint32_t type, void* buffer, uint32_t length,
                      uint32_t index) {
    return classic(get(key, type, buffer, length, index), true);
}
zkStatus_t zkDataSet(uint32_t key, uint32_t type, const void* buffer, uint32_t length) {
    return classic(set(key, type, buffer, length, 0), false);
}
zkStatus_t zkDataMSet(uint32_t key, uint32_t type, const void* buffer, uint32_t length,
                      uint32_t index) {
    return classic(set(key, type, buffer, length, index), false);
}
zkStatus_t zkDataIncrement(uint32_t key, int32_t amount) {
    return classic(dmIncrement(key, amount, 0), false);
}
zkStatus_t zkDataMIncrement(uint32_t key, int32_t amount, uint32_t index) {
    return classic(dmIncrement(key, amount, index), false);
}

int zkNgDataGet(uint32_t key, uint32_t type, void* buffer, uint32_t length) {
    return ng(get(key, type, buffer, length, 0), true);
}
int zkNgDataMGet(uint32_t key, uint32_t type, void* buffer, uint32_t length, uint32_t index) {
    return ng(get(key, type, buffer, length, index), true);
}
int zkNgDataSet(uint32_t key, uint32_t type, const void* buffer, uint32_t length) {
    return ng(set(key, type, buffer, length, 0), false);
}
int zkNgDataMSet(uint32_t key, uint32_t type, const void* buffer, uint32_t length,
                 uint32_t index) {
    return ng(set(key, type, buffer, length, index), false);
}
int zkNgDataIncrement(uint32_t key, int32_t amount) { return ng(dmIncrement(key, amount, 0), false); }
int zkNgDataMIncrement(uint32_t key, int32_t amount, uint32_t index) {
    return ng(dmIncrement(key, amount, index), false);
}

}  // extern "C"
