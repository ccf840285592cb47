// The "rtlcp" interrupt handler and the receive and transmit-completion handlers it queues on
// the network task. The handler only reads and acknowledges status, counts and queues work.
#include <cstring>

#include "netif/rtlcp/rtl_drv.h"

namespace rtlcp {
namespace {

constexpr int kIsrRounds = 5;
constexpr int kPciStatus = 0x06;
constexpr int kResyncLookahead = 4;
constexpr uint32_t kMissedMask = 0x00FFFFFF;

void jobRestart(RtlDrv* d) { rtlRestart(d); }
void jobLinkDetect(RtlDrv* d) { rtlLinkDetect(d, kLinkReasonNormal); }
void jobRecv(RtlDrv* d) { rtlHandleRecvInt(d); }
void jobTx(RtlDrv* d) {
    d->txPending = false;
    rtlHandleTxInt(d);
}

// A job the full queue refused leaves its flag clear, so that the next event queues it.
void queueRecv(RtlDrv* d) {
    if (!d->rxPending.exchange(true) && !rtlJobAdd(jobRecv, d)) d->rxPending = false;
}
// At most one completion job is queued: a lost job would leave the ring blocked for good.
void queueTx(RtlDrv* d) {
    if (!d->txPending.exchange(true) && !rtlJobAdd(jobTx, d)) d->txPending = false;
}

using netif::StatWord;

// The frame at descriptor i was dropped: the descriptor keeps its buffer, re-armed.
void rearmSame(RtlDrv* d, int i) { rtlRearmRx(d, i, d->rxBuf[i]); }

// One completed descriptor: counted, filtered and passed up or dropped. false when the
// handler must end (the chip is restarted).
bool receiveOne(RtlDrv* d, int i, char* replacement, bool& usedReplacement) {
    usedReplacement = false;
    const uint32_t w0 = descWord(d->rxRing, i, 0);
    if (!(w0 & kDescLs)) {
        kkprintf("ERROR: Realtek chip is in scatter/gather mode. This should NEVER happen!\n"
                 "Please contact the ZJI team. Restarting Realtek chip...\n");
        rtlRestart(d);
        return false;
    }
    END_OBJ* end = &d->end;
    if (w0 & kRxBcast) {
        endCount(end, kIfInNUcast);
        d->lan.count(netif::kStatRxNonUnicast);
        d->lan.count(netif::kStatRxBroadcast);
    }
    if (w0 & kRxMcast) {
        endCount(end, kIfInNUcast);
        d->lan.count(netif::kStatRxNonUnicast);
        d->lan.count(netif::kStatRxMulticast);
    }
    if (w0 & kRxPhysMatch) {
        endCount(end, kIfInUcast);
        d->lan.count(netif::kStatRxUnicast);
    }
    char* cluster = d->rxBuf[i];
    uint8_t* frame = reinterpret_cast<uint8_t*>(cluster + d->offset);
    const uint32_t length = (w0 & kDescLenMask) - kFcsBytes;
    cacheInvalidate(cluster, kCacheSpan);
    const uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    StatWord error = StatWord(-1);
    bool drop = true;
    if (length > kMaxGoodFrame) error = netif::kStatLengthErrors;
    else if (d->lan.macState.load() == netif::kMacLinkUp && type != kEapolType) {
        rearmSame(d, i);   // not authorised: dropped without counting
        return true;
    }
    else if (w0 & kRxCrcErr) error = netif::kStatCrcErrors;
    else if (w0 & kRxAlignErr) error = netif::kStatAlignErrors;
    else if (!(w0 & kRxErrBits)) drop = false;
    if (drop) {
        endCount(end, kIfInErrors);
        if (error >= 0) d->lan.count(error);
        rearmSame(d, i);
        return true;
    }
    M_BLK_ID mblk = rtlLendCluster(d->pool, cluster, kClusterBytes, d->offset, int(length));
    if (!mblk) {
        d->lan.count(netif::kStatRxNoBuffer);
        rearmSame(d, i);
        return true;
    }
    endCount(end, kIfInOctets, length);
    d->lan.count(netif::kStatRxOctets, length);
    d->lan.count(netif::kStatRxFrames);
    // The checksum status bits, for the stack's receive hooks, in front of the frame.
    const uint16_t csum = uint16_t((w0 >> kRxCsumShift) & kRxCsumMask);
    if (d->offset >= 2) std::memcpy(cluster, &csum, sizeof csum);
    rtlRearmRx(d, i, replacement);
    usedReplacement = true;
    endReceive(end, mblk);
    return true;
}

}  // namespace

void rtlInt(void* drv) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    d->inInterrupt = true;
    wr16(d, INTR_MASK, 0);
    for (int round = 0; round < kIsrRounds; ++round) {
        const uint16_t s = rd16(d, INTR_STATUS);
        wr16(d, INTR_STATUS, s);
        if (!(s & kIntAll)) break;
        if (s & kIntSysErr) {
            uint16_t status = 0;
            pciConfigInWord(d->pciHandle, 0, 0, kPciStatus, &status);
            pciConfigOutWord(d->pciHandle, 0, 0, kPciStatus, status);
            rtlJobAdd(jobRestart, d);
        }
        if (s & kIntLinkChg) rtlJobAdd(jobLinkDetect, d);
        if (s & kIntRxNoDesc) {
            d->lan.count(netif::kStatRxDescUnavailable);
            const uint32_t missed = rd32(d, RX_MISSED) & kMissedMask;
            d->lan.count(netif::kStatMissed, missed);
            endCount(&d->end, kIfInDiscards, missed);
            wr32(d, RX_MISSED, 0);
            queueRecv(d);
        }
        if (s & kIntTxErr) {
            d->lan.count(netif::kStatTxErrors);
            d->lan.count(netif::kStatTxErrors2);
            endCount(&d->end, kIfOutErrors);
            queueTx(d);
        }
        if (s & kIntRxErr) queueRecv(d);
        if (s & kIntTxOk) queueTx(d);
        if (s & kIntRxOk) queueRecv(d);
    }
    wr16(d, INTR_MASK, kIntAll);
    d->inInterrupt = false;
}

void rtlHandleRecvInt(RtlDrv* d) {
    for (;;) {
        d->rxPending = false;
        char* replacement = netClusterGet(d->pool, d->clPool);
        if (!replacement) return;   // the ring stays as it is until buffers come back
        const int i = d->rxIndex;
        if (descWord(d->rxRing, i, 0) & kDescOwn) {
            // A frame stored past the current slot means the chip skipped it: take the slot
            // back and go on from the next one.
            bool later = false;
            for (int k = 1; k <= kResyncLookahead && !later; ++k)
                later = !(descWord(d->rxRing, (i + k) % d->rxCount, 0) & kDescOwn);
            if (!later) {
                netClFree(d->pool, replacement);
                return;
            }
            if (!(descWord(d->rxRing, i, 0) & kDescOwn)) {   // completed meanwhile: take it
                netClFree(d->pool, replacement);
                continue;
            }
            netClFree(d->pool, d->rxBuf[i]);
            rtlRearmRx(d, i, replacement);
            d->rxIndex = (i + 1) % d->rxCount;
            continue;
        }
        bool used = false;
        if (!receiveOne(d, i, replacement, used)) {
            netClFree(d->pool, replacement);
            return;
        }
        if (!used) netClFree(d->pool, replacement);
        d->rxIndex = (i + 1) % d->rxCount;
        if (descWord(d->rxRing, d->rxIndex, 0) & kDescOwn) return;
    }
}

void rtlHandleTxInt(RtlDrv* d) {
    int reclaimed = 0;
    for (;;) {
        const uint32_t key = intLock();
        const int t = d->txTail;
        const uint32_t w0 = descWord(d->txRing, t, 0);
        if (t == d->txHead || (w0 & kDescOwn)) {
            intUnlock(key);
            break;
        }
        char* cluster = d->txBuf[t];
        const uint16_t frames = d->txFrames[t];
        if ((w0 & kDescLs) && !(w0 & kTxErr) && cluster) {
            const bool group = (frames & kTxGroupMark) != 0;
            const uint32_t n = frames & ~kTxGroupMark ? uint32_t(frames & ~kTxGroupMark) : 1;
            d->lan.count(group ? netif::kStatTxNonUnicast : netif::kStatTxUnicast, n);
            endCount(&d->end, group ? kIfOutNUcast : kIfOutUcast, n);
        }
        if (w0 & kTxExcessColl) {
            d->lan.count(netif::kStatExcessCollisions);
        } else {
            const uint32_t collisions = (w0 >> kTxCollShift) & kTxCollMask;
            if (collisions == 1) d->lan.count(netif::kStatOneCollision);
            if (collisions > 1) d->lan.count(netif::kStatMultiCollision);
            if (collisions) d->lan.count(netif::kStatCollisions, collisions);
        }
        d->txBuf[t] = nullptr;
        d->txFrames[t] = 0;
        setDescWord(d->txRing, t, 2, 0);
        d->txTail = (t + 1) % d->txCount;
        intUnlock(key);
        if (cluster) netClFree(d->pool, cluster);
        ++reclaimed;
    }
    if (reclaimed && d->txBlocked.exchange(false)) endTxRestart(&d->end);
}

}  // namespace rtlcp
