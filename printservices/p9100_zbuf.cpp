// Client data as network buffers: each window is received into pooled clusters and handed to
// the job stream whole, without a copy into a channel request.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "printservices/p9100.h"
#include "platform/zk/hlio_codes.h"

namespace p9100 {

namespace {
// Channel errors of a zero-copy write that only mean "not now": every slot busy, or the
// handle not started yet (before and after the open's answer).
constexpr int kIoctlMaxWrites = 0x1208;
}  // namespace

int PortIo::recvZbuf(PrintPort& p, int length, ZBUF_ID* zbuf) {
    *zbuf = 0;
    int capacity = 0;
    uint8_t* block = zbufClusterGet(length, &capacity);
    if (!block) return kIoFailed;
    const int n = recv(p, block, std::min(length, capacity));
    ZBUF_ID z = n > 0 ? zbufCreate() : 0;
    if (n <= 0 || !z || zbufInsertBuf(z, block, capacity, n, zbufClusterFree, nullptr) < 0) {
        if (z) zbufDelete(z);
        zbufClusterFree(block, nullptr);
        return n <= 0 ? n : kIoFailed;
    }
    *zbuf = z;
    return n;
}

int PortIo::writeStreamZbuf(PrintPort& p, ZBUF_ID zbuf, int length) {
    std::vector<uint8_t> copy(size_t(std::max(length, 0)));
    if (zbufExtractCopy(zbuf, 0, copy.data(), length) != length) return kIoFailed;
    const int n = writeStream(p, copy.data(), length);
    if (n <= 0) return n;
    if (n == length) zbufDelete(zbuf);
    else zbufCutFront(zbuf, n);
    return n;
}

int ZkPortIo::recvZbuf(PrintPort& p, int length, ZBUF_ID* zbuf) {
    const int n = zkNetZbufSockRecv(p.client, 0, length, zbuf);
    if (n >= 0) return n;
    return n == ZK_ST_WOULD_BLOCK ? kIoWouldBlock : kIoFailed;
}

int ZkPortIo::writeStreamZbuf(PrintPort& p, ZBUF_ID zbuf, int length) {
    const int n = zkJobStreamWriteZbuf(p.stream, zbuf, length);
    if (n >= 0) return n;
    if (n == ZK_ST_JS_FAILURE && (errno == hlioerr::kWriteBusy || errno == hlioerr::kZbufNotActive ||
                                  errno == hlioerr::kIoctlNotActive))
        return 0;
    return kIoFailed;
}

bool ZkPortIo::openStream(PrintPort& p) {
    // Any stream type other than the menu and configuration ones is "/dev/hlio/tcpip.0".
    if (zkJobStreamOpen(&p.stream, 0) != ZK_ST_OK) return false;
    zkIoctl(p.stream->fd, kIoctlMaxWrites, kOutstandingWrites);
    return true;
}

}  // namespace p9100
