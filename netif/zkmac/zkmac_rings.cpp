// The integrated MAC's DMA memory, its reset and configuration, and the receive and
// transmit channels with the address filter.
#include <cstring>

#include "netif/zkmac/zkmac_drv.h"
#include "platform/ezj/ezj.h"

namespace zkmac {

using namespace zkhw;

namespace {

uint8_t* alignUp(uint8_t* p, uintptr_t to) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + to - 1) & ~(to - 1));
}

uint8_t* allocRing(const char* failure) {
    kkprintf("umacInitMem: cacheDmaMalloc 0x%x bytes\n", unsigned(kRingBytes));
    auto* mem = static_cast<uint8_t*>(cacheDmaMalloc(kRingBytes));
    if (!mem) {
        kkprintf("%s", failure);
        return nullptr;
    }
    std::memset(mem, 0, kRingBytes);
    return mem;
}

void armRx(UmacDrvCtrl* d, int i) {
    descSet(d->rxRing, i, 1, uint32_t(kRxBufferBytes) << 16);
    descSet(d->rxRing, i, 2, ezjDmaBusAddress(d->rxBuf[i] + kRxOffset));
    descSet(d->rxRing, i, 3, 0);
    descSet(d->rxRing, i, 0, kDescOwn);   // last: the MAC may fill it from now on
}

}  // namespace

int umacInitMem(UmacDrvCtrl* d) {
    d->rxRingMem = allocRing("umacInitMem: Rx ring alloc failed\n");
    if (!d->rxRingMem) return -1;
    d->txRingMem = allocRing("umacInitMem: Tx ring alloc failed\n");
    if (!d->txRingMem) return -1;
    d->rxRing = reinterpret_cast<volatile uint32_t*>(alignUp(d->rxRingMem, kRingAlign));
    d->txRing = reinterpret_cast<volatile uint32_t*>(alignUp(d->txRingMem, kRingAlign));

    const size_t mBlkBytes = netMblkMemBytes(kPoolBuffers, kPoolBuffers);
    const size_t clBytes = netClusterMemBytes(kClusterBytes, kPoolBuffers);
    d->pool = static_cast<NET_POOL_ID>(cacheDmaMalloc(sizeof(NET_POOL)));
    d->poolMem = static_cast<uint8_t*>(cacheDmaMalloc(mBlkBytes));
    d->clusterMem = static_cast<uint8_t*>(cacheDmaMalloc(clBytes));
    if (!d->pool || !d->poolMem || !d->clusterMem) {
        kkprintf("umacInitMem: system memory unavailable\n");
        return -1;
    }
    std::memset(d->pool, 0, sizeof(NET_POOL));
    M_CL_CONFIG mcl = {kPoolBuffers, kPoolBuffers, reinterpret_cast<char*>(d->poolMem),
                       int(mBlkBytes)};
    CL_DESC cl = {kClusterBytes, kPoolBuffers, reinterpret_cast<char*>(d->clusterMem),
                  int(clBytes)};
    if (netPoolInit(d->pool, &mcl, &cl, 1, nullptr) != 0) {
        kkprintf("umacInitMem: Could not init buffer pool\n");
        return -1;
    }
    d->clPool = netClPoolIdGet(d->pool, kClusterBytes, 0);
    d->end.pNetPool = d->pool;
    return 0;
}

void umacFreeMem(UmacDrvCtrl* d) {
    if (d->pool && d->clPool) {
        for (int i = 0; i < kRingSize; ++i) {
            if (d->rxBuf[i]) netClFree(d->pool, d->rxBuf[i]);
            if (d->txBuf[i]) netClFree(d->pool, d->txBuf[i]);
            d->rxBuf[i] = d->txBuf[i] = nullptr;
        }
        netPoolDelete(d->pool);
    }
    for (void* p : {static_cast<void*>(d->rxRingMem), static_cast<void*>(d->txRingMem),
                    static_cast<void*>(d->pool), static_cast<void*>(d->poolMem),
                    static_cast<void*>(d->clusterMem)})
        if (p) cacheDmaFree(p);
    d->rxRingMem = d->txRingMem = d->poolMem = d->clusterMem = nullptr;
    d->rxRing = d->txRing = nullptr;
    d->pool = nullptr;
    d->clPool = nullptr;
}

int umacRestartSetup(UmacDrvCtrl* d) {
    // Reset: the MAC block returns to its power-up values.
    cfgWr(d, kCfgWord3, cfgRd(d, kCfgWord3) | kCfg3Reset);
    cfgWr(d, kCfgWord3, cfgRd(d, kCfgWord3) & ~kCfg3Reset);

    // Purge: every receive descriptor armed with a cluster, the transmit ring emptied.
    for (int i = 0; i < kRingSize; ++i) {
        if (!d->rxBuf[i]) d->rxBuf[i] = netClusterGet(d->pool, d->clPool);
        if (d->rxBuf[i]) armRx(d, i);
        else descSet(d->rxRing, i, 0, 0);   // left to the MAC as taken: no buffer behind it
        if (d->txBuf[i]) netClFree(d->pool, d->txBuf[i]);
        d->txBuf[i] = nullptr;
        for (int w = 0; w < 4; ++w) descSet(d->txRing, i, w, 0);
    }
    d->rxIndex = d->txHead = d->txTail = 0;
    d->txBlocked = false;

    // Configure.
    macWr(d, kMacRxRing, ezjDmaBusAddress(const_cast<uint32_t*>(d->rxRing)));
    macWr(d, kMacTxRing, ezjDmaBusAddress(const_cast<uint32_t*>(d->txRing)));
    macWr(d, kMacRingSize, uint32_t(kRingSize) << 16 | uint32_t(kRingSize));
    macWr(d, kMacConfig, kCfgTxPad);
    umacAddrFilterSet(d);
    d->csumWord = intRd(d, kIntCsumMark) == kCsumMarkOn;
    // The word in front of each frame is then the transport segment's sum for the stack.
    const int word = d->csumWord ? END_RX_CSUM_SUM : END_RX_CSUM_NONE;
    if (d->end.rxChecksumWord != word) d->end.rxChecksumWord = word;   // before frames flow
    if (d->started) macWr(d, kMacIntMask, kIntAll);
    if (d->phy.address < 0 && phyDetect(d) != 0) return -1;
    return 0;
}

void umacAddrFilterSet(UmacDrvCtrl* d) {
    const uint8_t* a = d->stationAddr;
    macWr(d, kMacAddrLo, a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24);
    macWr(d, kMacAddrHi, a[4] | a[5] << 8);
    uint32_t hash[2] = {0, 0};
    for (ETHER_MULTI* m = d->end.multiList; m; m = m->next) {
        const uint32_t bit = umacHashBit(m->addr);
        hash[bit >> 5] |= 1u << (bit & 31);
    }
    macWr(d, kMacHashLo, hash[0]);
    macWr(d, kMacHashHi, hash[1]);
    uint32_t filter = kFltOwn | kFltBroadcast | kFltHash;
    const uint32_t flags = endObjFlagsGet(&d->end);
    if (flags & END_IFF_PROMISC) filter |= kFltPromisc;
    if (flags & END_IFF_ALLMULTI) filter |= kFltAllMulti;
    macWr(d, kMacRxFilter, filter);
}

// Both channels off; what the receiver stored is handed on and the transmit ring reclaimed.
void umacChannelsStop(UmacDrvCtrl* d) {
    macWr(d, kMacCommand, 0);
    umacHandleRecvInt(d);
    umacScrubTxRing(d);
}

void umacChannelsStart(UmacDrvCtrl* d) {
    umacAddrFilterSet(d);
    macWr(d, kMacCommand, kCmdTx | kCmdRx);
    d->txBlocked = false;
    muxTxRestart(&d->end);
}

}  // namespace zkmac
