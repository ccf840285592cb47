// The raw print service's sockets, job streams and idle timers as zk resources.
#include <algorithm>
#include <cerrno>

#include "config/syslog/syslog.h"
#include "platform/ezj/ezj.h"
#include "printservices/p9100.h"
#include "platform/zk/hlio_codes.h"

namespace p9100 {

namespace {
// Channel errors that only mean "not now".
constexpr int kSyslogAborted = 7;
}  // namespace

bool ZkPortIo::accept(PrintPort& p) {
    int length = kPeerBytes;
    return zkNetAccept(p.listener, &p.client, reinterpret_cast<vx::sockaddr*>(p.peer), &length) ==
           ZK_ST_OK;
}

bool ZkPortIo::configureClient(PrintPort& p) {
    if (zkNetSetSendBuf(p.client, kSendBuffer) != ZK_ST_OK) return false;
    if (p.recvLimit && zkNetSetRecvBuf(p.client, int(p.recvLimit)) != ZK_ST_OK) return false;
    // The next connection starts with the window in force now (see openListener).
    if (p.recvLimit && p.listener) zkNetSetRecvBuf(p.listener, std::max<int>(kSegment, int(p.recvLimit)));
    if (zkNetSetNonBlocking(p.client, 1) != ZK_ST_OK) return false;
    if (p.writeMode && zkNetIPSetNoDelay(p.client, int(p.writeMode)) != ZK_ST_OK) return false;
    return true;
}

int ZkPortIo::recv(PrintPort& p, uint8_t* buffer, int length) {
    const int n = zkNetRecv(p.client, buffer, length, 0);
    if (n >= 0) return n;
    return n == ZK_ST_WOULD_BLOCK ? kIoWouldBlock : kIoFailed;
}

int ZkPortIo::send(PrintPort& p, const uint8_t* buffer, int length) {
    const int n = zkNetSend(p.client, buffer, length, 0);
    if (n >= 0) return n;
    return n == ZK_ST_WOULD_BLOCK ? kIoWouldBlock : kIoFailed;
}

void ZkPortIo::closeClient(PrintPort& p, bool reset) {
    if (!p.client) return;
    if (reset) zkNetSetLinger(p.client, 1, 0);
    zkNetClose(p.client);
    p.client = nullptr;
}

int ZkPortIo::writeStream(PrintPort& p, const uint8_t* buffer, int length) {
    const int n = zkJobStreamWrite(p.stream, buffer, length);
    if (n >= 0) return n;
    if (n == ZK_ST_JS_NOT_ACTIVE || (n == ZK_ST_JS_FAILURE && errno == hlioerr::kWriteBusy)) return 0;
    return kIoFailed;
}

bool ZkPortIo::flushStream(PrintPort& p) { return zkJobStreamWriteFlush(p.stream) == ZK_ST_OK; }

bool ZkPortIo::writeEoj(PrintPort& p, bool abort) {
    return zkJobStreamWriteEOJ(p.stream, abort ? ZK_JS_EOJ_ABORT : ZK_JS_EOJ_NORMAL) == ZK_ST_OK;
}

int ZkPortIo::readStream(PrintPort& p, uint8_t* buffer, int length) {
    const int n = zkJobStreamRead(p.stream, buffer, length);
    if (n > 0) return n;
    if (n == 0 || n == ZK_ST_JS_NO_DATA) return kIoWouldBlock;
    if (n == ZK_ST_JS_PRINTER_EOJ) return kIoPrinterEoj;
    if (n == ZK_ST_JS_FAILURE && errno == hlioerr::kReadNotActive) return kIoWouldBlock;
    return kIoFailed;
}

void ZkPortIo::closeStream(PrintPort& p) {
    if (p.stream) zkJobStreamClose(&p.stream);
    p.stream = nullptr;
}

void ZkPortIo::armTimer(PrintPort& p, uint32_t milliseconds) {
    zkTimeout_t t{milliseconds / 1000, milliseconds % 1000 * 1000};
    if (p.timer) zkTimerSet(p.timer, &t);
}

void ZkPortIo::cancelTimer(PrintPort& p) {
    if (p.timer) zkTimerCancel(p.timer);
}

bool ZkPortIo::takeTimerExpiry(PrintPort& p) {
    return p.timer && zkTimerClear(p.timer) == ZK_ST_OK;
}

uint32_t ZkPortIo::nowMs() {
    const uint32_t rate = uint32_t(sysClkRateGet());
    return uint32_t(uint64_t(tickGet()) * 1000 / (rate ? rate : 1));
}

void ZkPortIo::logAbort(const char* peer) {
    tcpSyslogFormatC(0, kSyslogAborted, peer, nullptr, nullptr, nullptr);
}

}  // namespace p9100
