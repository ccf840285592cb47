// The integrated MAC's interrupt routine and the receive handler of the network task.
#include <cstring>

#include "netif/zkmac/zkmac_drv.h"
#include "platform/ezj/ezj.h"

namespace zkmac {

using namespace zkhw;

namespace {

constexpr uint32_t kPreStartAck = kIntTxDone | kIntRxDone | kIntRxNoDesc;   // 0x15
constexpr int kLookAhead = 4;

void rxJob(uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    umacHandleRecvInt(reinterpret_cast<UmacDrvCtrl*>(a));
}
void txJob(uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    umacScrubTxRing(reinterpret_cast<UmacDrvCtrl*>(a));
}
void restartJob(uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    auto* d = reinterpret_cast<UmacDrvCtrl*>(a);
    d->restartPending = false;
    umacRestart(d);
}

void armRx(UmacDrvCtrl* d, int i, char* cluster) {
    d->rxBuf[i] = cluster;
    descSet(d->rxRing, i, 1, uint32_t(kRxBufferBytes) << 16);
    descSet(d->rxRing, i, 2, ezjDmaBusAddress(cluster + kRxOffset));
    descSet(d->rxRing, i, 3, 0);
    descSet(d->rxRing, i, 0, kDescOwn);
}

bool owned(UmacDrvCtrl* d, int i) { return descGet(d->rxRing, i, 0) & kDescOwn; }

uint32_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

uint32_t sumBytes(const uint8_t* p, int n) {
    uint32_t s = 0;
    for (int i = 0; i + 1 < n; i += 2) s += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1) s += uint32_t(p[n - 1]) << 8;
    return s;
}

// What the gate of the MAC state lets through: everything when online, only EAPOL while
// link is up and the port not yet authorised, nothing otherwise.
enum class Gate { Pass, Silent, Counted };
Gate gate(UmacDrvCtrl* d, const uint8_t* frame) {
    if (d->lp.macState == kMacOnline) return Gate::Pass;
    if (d->lp.macState == kMacLinkUp)
        return (frame[12] << 8 | frame[13]) == kEtherTypeEapol ? Gate::Pass : Gate::Silent;
    return Gate::Counted;
}

void countClass(UmacDrvCtrl* d, uint32_t status) {
    M2_INTERFACETBL& m = d->end.mib2Tbl;
    switch (status & kRxClassMask) {
    case kRxClassBroadcast:
        endM2Count(&m.ifInNUcastPkts, 1);
        d->lp.count(netif::kStatRxNonUnicast);
        d->lp.count(netif::kStatRxBroadcast);
        break;
    case kRxClassMulticast:
        endM2Count(&m.ifInNUcastPkts, 1);
        d->lp.count(netif::kStatRxNonUnicast);
        d->lp.count(netif::kStatRxMulticast);
        break;
    default:
        endM2Count(&m.ifInUcastPkts, 1);
        d->lp.count(netif::kStatRxUnicast);
        break;
    }
}

}  // namespace

// The MAC's sum covers the frame from byte 14: take out the IP header and any padding
// behind the IP datagram, leaving the sum of the transport segment the input hooks check.
// 0 for a frame that carries no IPv4 or IPv6 datagram.
uint16_t umacRxChecksumAdjust(const uint8_t* frame, int length, uint16_t sum) {
    if (length < 14 + 20) return 0;
    const uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    const uint8_t* ip = frame + 14;
    const int room = length - 14;
    int header, total;
    if (type == 0x0800 && (ip[0] >> 4) == 4) {
        header = (ip[0] & 0xF) * 4;
        total = ip[2] << 8 | ip[3];
    } else if (type == 0x86DD && room >= 40 && (ip[0] >> 4) == 6) {
        header = 40;
        total = 40 + (ip[4] << 8 | ip[5]);
    } else {
        return 0;
    }
    if (header < 20 || total < header || total > room) return 0;
    uint32_t outside = sumBytes(ip, header);
    // Padding starts at an even or odd offset: sum it in place to keep the byte lanes.
    if (total < room) {
        const uint32_t tail = sumBytes(ip + total, room - total);
        outside += (total & 1) ? fold(tail) >> 8 | (fold(tail) & 0xFF) << 8 : tail;
    }
    return uint16_t(fold(uint32_t(sum) + (~fold(outside) & 0xFFFF)));
}

void umacIsr(void* arg) {
    auto* d = static_cast<UmacDrvCtrl*>(arg);
    if (macRd(d, kMacStatus) & kStaOverrun) {
        macWr(d, kMacOvrAck, kStaOverrun);
        d->lp.count(netif::kStatMissed);
        endM2Count(&d->end.mib2Tbl.ifInDiscards, 1);
    }
    if (!d->started) {
        macWr(d, kMacIntStatus, kPreStartAck);
        pciWr(d, kPciStatus, pciRd(d, kPciStatus));
        return;
    }
    const uint32_t status = macRd(d, kMacIntStatus);
    macWr(d, kMacIntStatus, status);
    if ((status & kIntTxDone) && !d->txJobPending.exchange(true)) {
        if (netJobAdd(txJob, reinterpret_cast<uintptr_t>(d), 0, 0, 0, 0) != 0) {
            d->txJobPending = false;
            kkprintf("umacIsr: netJobAdd(umacScrubTxRing) failed\n");
        }
    }
    if ((status & (kIntRxDone | kIntRxNoDesc)) && !d->rxJobPending.exchange(true)) {
        if (netJobAdd(rxJob, reinterpret_cast<uintptr_t>(d), 0, 0, 0, 0) != 0) {
            d->rxJobPending = false;
            kkprintf("umacIsr: netJobAdd(umacHandleRecvInt) failed\n");
        }
    }
    if ((status & kIntPhy) && (macRd(d, kMacLinkInt) & kLinkIntChange)) umacQueueLinkDetect(d);
    // A bus-master transfer outside the card's memory stopped the MAC: restart it.
    if (status & kIntPciError) umacQueueRestart(d);
    pciWr(d, kPciStatus, pciRd(d, kPciStatus));
}

void umacQueueRestart(UmacDrvCtrl* d) {
    if (d->restartPending.exchange(true)) return;
    if (netJobAdd(restartJob, reinterpret_cast<uintptr_t>(d), 0, 0, 0, 0) != 0)
        d->restartPending = false;
}

void umacHandleRecvInt(UmacDrvCtrl* d) {
    d->rxJobPending = false;
    M2_INTERFACETBL& m = d->end.mib2Tbl;
    for (int budget = 0; budget < kRingSize * 4; ++budget) {
        char* fresh = netClusterGet(d->pool, d->clPool);
        if (!fresh) {
            kkprintf("umacHandleRecv: out of clusters!\n");
            return;   // the ring stays as it is until buffers come back
        }
        taskLock();
        int i = d->rxIndex;
        if (owned(d, i)) {
            // The MAC may have skipped this descriptor and stored a frame behind it.
            bool later = false;
            for (int k = 1; k <= kLookAhead && !later; ++k)
                later = !owned(d, (i + k) % kRingSize) && d->rxBuf[(i + k) % kRingSize];
            if (!later) {
                taskUnlock();
                netClFree(d->pool, fresh);
                return;
            }
            netClFree(d->pool, d->rxBuf[i]);
            armRx(d, i, fresh);
            d->rxIndex = (i + 1) % kRingSize;
            taskUnlock();
            continue;
        }
        if (!d->rxBuf[i]) {   // a descriptor left without a buffer: give it one
            armRx(d, i, fresh);
            d->rxIndex = (i + 1) % kRingSize;
            taskUnlock();
            continue;
        }
        const uint32_t status = descGet(d->rxRing, i, 0) & 0xFFFF;
        const int withFcs = int(descGet(d->rxRing, i, 1) & 0xFFFF);
        const uint16_t csum = uint16_t(descGet(d->rxRing, i, 3));
        char* buf = d->rxBuf[i];
        auto* frame = reinterpret_cast<uint8_t*>(buf + kRxOffset);
        const int length = withFcs - int(kFcsBytes);
        bool drop = false;
        if (status & kRxErrors || length < 14 || withFcs > kRxBufferBytes ||
            length > int(kMaxFrame)) {
            drop = true;
            endM2Count(&m.ifInErrors, 1);
            if (status & kRxCrcError) d->lp.count(netif::kStatCrcErrors);
            if ((status & kRxLengthError) || length > int(kMaxFrame) || withFcs > kRxBufferBytes)
                d->lp.count(netif::kStatLengthErrors);
            if (status & kRxAlignError) d->lp.count(netif::kStatAlignErrors);
            if (status & kRxFifoOverrun) {
                d->lp.count(netif::kStatMissed);
                kkprintf("umacHandleRecv: RX FIFO overrun\n");
                macWr(d, kMacCommand, macRd(d, kMacCommand) & ~kCmdRx);
                macWr(d, kMacCommand, macRd(d, kMacCommand) | kCmdRx);
            }
        } else {
            const Gate g = gate(d, frame);
            if (g != Gate::Pass) {
                drop = true;
                if (g == Gate::Counted) endM2Count(&m.ifInErrors, 1);
            }
        }
        M_BLK_ID mb = nullptr;
        if (!drop) {
            mb = netMblkGet(d->pool, M_DONTWAIT, MT_DATA);
            CL_BLK_ID cb = mb ? netClBlkGet(d->pool, M_DONTWAIT) : nullptr;
            if (!mb || !cb) {
                kkprintf(!mb ? "umacHandleRecv: out of M blocks!\n"
                             : "umacHandleRecv: out of cluster blocks!\n");
                if (mb) netMblkFree(d->pool, mb);
                mb = nullptr;
                d->lp.count(netif::kStatTxErrors2);
                drop = true;
            } else {
                netClBlkJoin(cb, buf, kClusterBytes, nullptr, 0, 0, 0);
                netMblkClJoin(mb, cb);
                countClass(d, status);
                endM2Count(&m.ifInOctets, uint32_t(length));
                d->lp.count(netif::kStatRxOctets, uint32_t(length));
                d->lp.count(netif::kStatRxFrames);
                const uint16_t word = d->csumWord ? umacRxChecksumAdjust(frame, length, csum) : 0;
                std::memcpy(buf, &word, sizeof word);
                mb->m_data = buf + kRxOffset;
                mb->m_len = length;
                mb->m_pkthdr.len = length;
                mb->m_flags |= M_PKTHDR | M_EXT;
            }
        }
        if (drop) {
            armRx(d, i, buf);   // the same buffer again
            netClFree(d->pool, fresh);
        } else {
            armRx(d, i, fresh);
        }
        d->rxIndex = (i + 1) % kRingSize;
        const bool more = !owned(d, d->rxIndex);
        taskUnlock();
        if (mb) {
            if (d->end.receiveRtn) endRcvRtnCall(&d->end, mb);
            else netMblkClChainFree(mb);
        }
        if (!more) {
            // A frame stored behind a skipped descriptor: look again.
            bool later = false;
            for (int k = 1; k <= kLookAhead && !later; ++k)
                later = !owned(d, (d->rxIndex + k) % kRingSize);
            if (!later) return;
        }
    }
    // The budget is spent with frames still waiting: hand the rest to a job of its own, so
    // that other network jobs run in between and nothing waits for the next interrupt.
    if (!d->rxJobPending.exchange(true) &&
        netJobAdd(rxJob, reinterpret_cast<uintptr_t>(d), 0, 0, 0, 0) != 0)
        d->rxJobPending = false;
}

}  // namespace zkmac
