// Zero-copy receive: socket data lands in a pooled cluster that becomes a network buffer, so
// a service hands it on (to a printer channel) without copying it again.
#include <cerrno>

#include "services/zk/zk_private.h"

extern "C" {

zkStatus_t zkNetZbufSockRecv(brantle_resource_t* resource, int flags, int length, ZBUF_ID* zbuf) {
    if (!zkResourceValid(resource, ZK_RES_SOCKET)) return ZK_ST_INVALID_RESOURCE;
    if (!zbuf || length <= 0) return ZK_ST_FAILURE;
    *zbuf = 0;
    int capacity = 0;
    uint8_t* block = zbufClusterGet(length, &capacity);
    if (!block) return ZK_ST_FAILURE;
    long n = vx::recv(resource->fd, block, size_t(length), flags);
    if (n <= 0) {
        zbufClusterFree(block, nullptr);
        return n == 0 ? 0 : zk::transferStatus(errno);
    }
    ZBUF_ID z = zbufCreate();
    if (!z || zbufInsertBuf(z, block, capacity, int(n), zbufClusterFree, nullptr) < 0) {
        // The bytes were taken from the socket: without a buffer they are lost, so say so.
        if (z) zbufDelete(z);
        zbufClusterFree(block, nullptr);
        return ZK_ST_FAILURE;
    }
    *zbuf = z;
    return zkStatus_t(n);
}

}  // extern "C"
