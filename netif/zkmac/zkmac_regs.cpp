// Register, management-bus and descriptor access of the integrated MAC, and the MAC-state
// key the driver publishes.
#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "netif/zkmac/zkmac_drv.h"
#include "platform/ezj/ezj.h"

namespace zkmac {

using namespace zkhw;

uint32_t pciRd(UmacDrvCtrl* d, uint32_t reg) { return regRead32(d->bar0, reg); }
void pciWr(UmacDrvCtrl* d, uint32_t reg, uint32_t value) { regWrite32(d->bar0, reg, value); }
uint32_t cfgRd(UmacDrvCtrl* d, uint32_t reg) { return regRead32(d->bar1, reg); }
void cfgWr(UmacDrvCtrl* d, uint32_t reg, uint32_t value) { regWrite32(d->bar1, reg, value); }
uint32_t intRd(UmacDrvCtrl* d, uint32_t reg) { return regRead32(d->intBase, reg); }
void intWr(UmacDrvCtrl* d, uint32_t reg, uint32_t value) { regWrite32(d->intBase, reg, value); }
uint32_t macRd(UmacDrvCtrl* d, uint32_t reg) { return regRead32(d->macBase, reg); }
void macWr(UmacDrvCtrl* d, uint32_t reg, uint32_t value) { regWrite32(d->macBase, reg, value); }

namespace {
// A management transfer completes within this many polls of the busy bit.
constexpr int kMdioPolls = 1000;

bool mdioWait(UmacDrvCtrl* d) {
    for (int i = 0; i < kMdioPolls; ++i)
        if (!(macRd(d, kMacMdioCmd) & kMdioBusy)) return true;
    return false;
}
}  // namespace

uint16_t miiRead(UmacDrvCtrl* d, int address, uint8_t reg) {
    macWr(d, kMacMdioCmd, kMdioRead | uint32_t(address) << kMdioAddrShift | reg);
    if (!mdioWait(d)) return 0xFFFF;
    return uint16_t(macRd(d, kMacMdioData));
}

void miiWrite(UmacDrvCtrl* d, int address, uint8_t reg, uint16_t value) {
    macWr(d, kMacMdioData, value);
    macWr(d, kMacMdioCmd, kMdioWrite | uint32_t(address) << kMdioAddrShift | reg);
    mdioWait(d);
}

uint32_t descGet(volatile uint32_t* ring, int index, int word) {
    // The host is little-endian, as the descriptors are.
    return __atomic_load_n(&ring[index * 4 + word], __ATOMIC_ACQUIRE);
}

void descSet(volatile uint32_t* ring, int index, int word, uint32_t value) {
    __atomic_store_n(&ring[index * 4 + word], value, __ATOMIC_RELEASE);
}

void umacSetMacState(UmacDrvCtrl* d, uint32_t state) { netif::lanPortSetMacState(&d->lp, state); }

// Warnings go through the warning list of key 0x080C0006, whose setter stores the code shown
// into the record; without the key the record takes the code directly.
void umacWarnLinkLost(UmacDrvCtrl* d) {
    d->linkLost = true;
    uint32_t shown;
    if (statusWarn(cKeyLanWarningCode, netif::kWarningLinkLost, 0) != 0 ||
        dmGetUint32(cKeyLanWarningCode, &shown, 0) != 0)
        d->lp.warning = netif::kWarningLinkLost;
}

void umacClearLinkWarnings(UmacDrvCtrl* d) {
    d->linkLost = false;
    uint32_t shown;
    statusClearRange(cKeyLanWarningCode, 1, 19, 0);
    if (dmGetUint32(cKeyLanWarningCode, &shown, 0) != 0) d->lp.warning = 0;
}

void umacSleepMs(int ms) {
    const int rate = sysClkRateGet();
    int ticks = (ms * rate + 999) / 1000;
    taskDelay(ticks > 0 ? ticks : 1);
}

uint32_t umacHashBit(const uint8_t* address) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; ++i) {
        uint8_t byte = address[i];
        for (int b = 0; b < 8; ++b, byte >>= 1) {
            const uint32_t carry = (crc >> 31) ^ (byte & 1u);
            crc <<= 1;
            if (carry) crc ^= 0x04C11DB7u;
        }
    }
    return crc >> 26;
}

}  // namespace zkmac
