// The "rtlcp" send routine: one copy of the buffer list into a cluster, padded to the minimum
// frame, sent only with the card's own source address.
#include <cstring>

#include "netif/rtlcp/rtl_drv.h"

using namespace rtlcp;

namespace {

// Takes the transmit lock unless the driver runs polled, and releases it with the mask.
class SendGuard {
public:
    explicit SendGuard(RtlDrv* d) : d_(d) {
        wr16(d_, INTR_MASK, 0);
        if (!(d_->flags & kFlagPolled)) endTxLock(&d_->end);
    }
    ~SendGuard() {
        if (!(d_->flags & kFlagPolled)) endTxUnlock(&d_->end);
        wr16(d_, INTR_MASK, kIntAll);
    }
    SendGuard(const SendGuard&) = delete;
    SendGuard& operator=(const SendGuard&) = delete;

private:
    RtlDrv* d_;
};

}  // namespace

extern "C" int rtlSend(void* drv, M_BLK_ID pkt) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    SendGuard guard(d);
    const int h = d->txHead;
    const int next = (h + 1) % d->txCount;
    // One descriptor always stays free, so head == tail means an empty ring. The completion
    // handler frees slots under the same lock.
    uint32_t key = intLock();
    const bool full = (descWord(d->txRing, h, 0) & kDescOwn) || d->txBuf[h] || next == d->txTail;
    intUnlock(key);
    if (full) {
        d->txBlocked = true;
        d->lan.count(netif::kStatTxErrors);
        d->lan.count(netif::kStatTxErrors2);
        return kEndBlocked;
    }
    char* c = netClusterGet(d->pool, d->clPool);
    if (!c) {
        netMblkClChainFree(pkt);
        endCount(&d->end, kIfOutDiscards);
        return -1;
    }
    int length = rtlCopyChain(pkt, c, kClusterBytes);
    netMblkClChainFree(pkt);
    if (length < kMinFrame) {
        std::memset(c + length, 0, size_t(kMinFrame - length));
        length = kMinFrame;
    }
    if (std::memcmp(c + 6, d->mac, 6) != 0) {   // only the card's own source address is sent
        netClFree(d->pool, c);
        return -1;
    }
    cacheFlush(c, kCacheSpan);
    endCount(&d->end, kIfOutOctets, uint32_t(length));
    d->lan.count(netif::kStatTxOctets, uint32_t(length));
    d->lan.count(netif::kStatTxFrames);
    {
        key = intLock();
        setDescWord(d->txRing, h, 1, 0);
        setDescWord(d->txRing, h, 3, 0);
        setDescWord(d->txRing, h, 2, busAddress(c));
        setDescWord(d->txRing, h, 0,
                    uint32_t(length) | (h == d->txCount - 1 ? kTxArmLast : kTxArm));
        d->txBuf[h] = c;
        d->txHead = next;
        intUnlock(key);
    }
    wr8(d, TP_POLL, kPollNormal);
    return 0;
}
