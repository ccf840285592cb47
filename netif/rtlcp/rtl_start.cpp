// Restart set-up, start, stop and restart of the "rtlcp" driver.
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "netif/rtlcp/rtl_drv.h"
#include "platform/storage/storage.h"

namespace rtlcp {
namespace {

constexpr int kResetPolls = 10;
constexpr int kPciCacheLine = 0x0C;
// Six 0xFF bytes in the LAA key: no locally administered address, the factory one is used.
constexpr uint8_t kNoLaa[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void stationAddress(uint8_t mac[6]) {
    std::memset(mac, 0, 6);
    mfginfoGetMacAddr(mac);
    uint8_t laa[6];
    // A read answers the stored length: the key holds the address in use, the LAA once set.
    if (dmGetStruct(cKeyMacAddress, laa, sizeof laa, 0) == int(sizeof laa) &&
        std::memcmp(laa, kNoLaa, 6) != 0)
        std::memcpy(mac, laa, 6);
}

void armRx(RtlDrv* d, int i) {
    cacheInvalidate(d->rxBuf[i], kCacheSpan);
    setDescWord(d->rxRing, i, 1, 0);
    setDescWord(d->rxRing, i, 2, busAddress(d->rxBuf[i] + d->offset));
    setDescWord(d->rxRing, i, 3, 0);
    setDescWord(d->rxRing, i, 0, i == d->rxCount - 1 ? kRxArmLast : kRxArm);
}

}  // namespace

void rtlRearmRx(RtlDrv* d, int index, char* cluster) {
    d->rxBuf[index] = cluster;
    armRx(d, index);
}

void rtlRestartSetup(RtlDrv* d) {
    if (d->pciHandle >= 0) pciConfigOutByte(d->pciHandle, 0, 0, kPciCacheLine, 0);
    wr8(d, CHIP_CMD, kCmdReset);
    for (int i = 0; i < kResetPolls && (rd8(d, CHIP_CMD) & kCmdReset); ++i) {
    }
    stationAddress(d->mac);
    wr8(d, CFG9346, kCfgUnlock);
    wr16(d, BMCR, 0x100C);
    wr8(d, MEDIA_STATUS, 0);
    wr8(d, CONFIG0, 0x10);
    wr8(d, CONFIG1, 0x2C);
    wr8(d, CONFIG3, 0xA1);
    wr8(d, CONFIG4, 0x01);
    wr8(d, CONFIG5, 0x07);
    wr16(d, BMSR, 0x0040);
    wr32(d, PHY_PARM1, 0xA0F243B9u);
    wr32(d, PHY_PARM2, 0x8A36DF43u);
    wr8(d, PHY_PARM3, 0x1A);
    wr16(d, CSCR, 0x73C0);
    kkprintf("rtlStart: Set ETTHR to 0x30\n");
    wr8(d, ETTHR, 0x30);
    for (int i = 0; i < 6; ++i) wr8(d, IDR0 + uint32_t(i), d->mac[i]);
    kkprintf("rtlRestartSetup: device.macAddr = %02x:%02x:%02x:%02x:%02x:%02x\n", d->mac[0],
             d->mac[1], d->mac[2], d->mac[3], d->mac[4], d->mac[5]);
    wr8(d, CFG9346, kCfgLock);
    endSetHwAddr(&d->end, d->mac);
    rtlConfig(d);
    rtlMediaConfig(d);
}

}  // namespace rtlcp

using namespace rtlcp;

extern "C" {

int rtlStart(void* drv) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    d->rxIndex = d->txHead = d->txTail = 0;
    d->rxPending = false;
    d->txBlocked = false;
    for (int i = 0; i < d->rxCount; ++i) {
        char* c = netClusterGet(d->pool, d->clPool);
        if (!c) return -1;
        rtlRearmRx(d, i, c);
    }
    if (intConnect(d->ivec, rtlInt, d) != 0) {
        kkprintf("rtlStart: SYS_INT_CONNECT: ERROR\n");
        return -1;
    }
    d->connected = true;
    sysIntEnable(d->ilevel);
    wr8(d, CHIP_CMD, kCmdRxTxOn);
    kkprintf("rtlStart: DISABLE PCI multiple Read/Write\n");
    wr16(d, CPLUS_CMD, kCPlusNormal);
    wr32(d, RDSAR, busAddress(d->rxRing));
    wr32(d, RDSAR_HI, 0);
    wr32(d, TNPDS, busAddress(d->txRing));
    wr32(d, TNPDS_HI, 0);
    wr32(d, TX_CONFIG, kTxConfigNormal);
    uint32_t rx = kRxConfigBase | kRxAcceptMBO;
    if (END_FLAGS_GET(&d->end) & IFF_PROMISC) rx |= kRxAcceptAll;
    wr32(d, RX_CONFIG, rx);
    wr16(d, RX_MAX_SIZE, kRxMaxSize);
    wr32(d, MAR0, 0xFFFFFFFFu);   // every multicast accepted
    wr32(d, MAR4, 0xFFFFFFFFu);
    wr32(d, RX_MISSED, 0);
    wr16(d, INTR_MITIGATE, kIntrMitigation);
    d->started = true;
    rtlLinkDetect(d, kLinkReasonNormal);
    wr16(d, INTR_MASK, kIntAll);
    return 0;
}

int rtlStop(void* drv) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    wr16(d, INTR_MASK, 0);
    wr8(d, CHIP_CMD, 0);
    if (d->connected) intDisconnect(d->ivec, rtlInt, d);
    d->connected = false;
    for (int i = 0; i < d->txCount; ++i) {
        if (d->txBuf[i]) netClFree(d->pool, d->txBuf[i]);
        d->txBuf[i] = nullptr;
        d->txFrames[i] = 0;
    }
    // Buffers before the current index were handed to the stack and replaced already; all
    // descriptors from it on hold the driver's clusters.
    for (int i = 0; i < d->rxCount; ++i) {
        if (d->rxBuf[i]) netClFree(d->pool, d->rxBuf[i]);
        d->rxBuf[i] = nullptr;
    }
    d->started = false;
    return 0;
}

int rtlRestart(void* drv) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    endTxLock(&d->end);
    rtlStop(d);
    rtlRestartSetup(d);
    rtlStart(d);
    endTxUnlock(&d->end);
    END_FLAGS_SET(&d->end, kEndFlags);
    rtlRestarted(d);
    return 0;
}

int fpDriverRestartRealtek(void* drv) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    d->lan.lanPortRestarts.fetch_add(1);   // key 0x080C0009 reads it
    return rtlRestart(d);
}

}  // extern "C"
