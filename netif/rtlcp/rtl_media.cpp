// Link setting, PHY configuration and link detection of the "rtlcp" driver: the built-in PHY's
// registers are reached through the controller's BMCR/BMSR/ANAR/ANLPAR registers.
#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "netif/rtlcp/rtl_drv.h"

namespace rtlcp {
namespace {

// Waits of the PHY sequence, in ticks.
constexpr int kPhyResetSettle = 10, kPhyResetRecover = 100, kAutoNegWait = 1000;
constexpr int kPhyResetPolls = 1000;   // a reset that never clears is given up
constexpr uint32_t kLinkWarningFirst = 1, kLinkWarningLast = 19;

// The controller registers that stand for PHY registers 0, 1, 4 and 5.
uint32_t phyRegister(int reg) {
    switch (reg) {
    case 0: return BMCR;
    case 1: return BMSR;
    case 4: return ANAR;
    case 5: return ANLPAR;
    default: return 0;
    }
}

uint32_t keyWord(uint32_t key, uint32_t fallback) {
    uint32_t v = 0;
    return dmGet(key, &v, 0) == 0 ? v : fallback;
}

void resetPhy(RtlDrv* d) {
    uint16_t v = kBmcrReset;
    rtlPhyWrite(d, 0, kBmcrReset);
    taskDelay(kPhyResetSettle);
    for (int i = 0; i < kPhyResetPolls; ++i) {
        rtlPhyRead(d, 0, &v);
        if (!(v & kBmcrReset)) break;
        taskDelay(1);
    }
    taskDelay(kPhyResetRecover);
}

// Link up clears the warnings 1 to 19; a warning of another owner (a higher code) stays.
void clearLinkWarnings(RtlDrv* d) {
    statusClearRange(cKeyLanWarningCode, kLinkWarningFirst, kLinkWarningLast, 0);
    const uint32_t w = keyWord(cKeyLanWarningCode, d->lan.warning.load());
    if (w < kLinkWarningFirst || w > kLinkWarningLast) return;
    if (dmSetUint32(cKeyLanWarningCode, 0, 0) != 0) d->lan.warning.store(0);
}

}  // namespace

void rtlSetMacState(RtlDrv* d, uint32_t state) {
    netif::lanPortSetMacState(d ? &d->lan : nullptr, state);
}

int rtlPhyRead(RtlDrv* d, int reg, uint16_t* value) {
    if (d->chipType != kChipTypeCPlus || !value) return -1;
    const uint32_t r = phyRegister(reg);
    *value = r ? rd16(d, r) : 0;
    return 0;
}

int rtlPhyWrite(RtlDrv* d, int reg, uint16_t value) {
    if (d->chipType != kChipTypeCPlus) return -1;
    const uint32_t r = phyRegister(reg);
    if (r) wr16(d, r, value);
    return 0;
}

uint16_t rtlGetJumpers(RtlDrv*) {
    // Exactly 1 switches auto-negotiation on; then the duplex and speed keys do not count.
    if (keyWord(cKeyLanAutoNeg, 1) == 1) return kSetAutoNeg | kSetFullDuplex;
    uint16_t w = 0;
    if (keyWord(cKeyLanDuplex, 0) != 0) w |= kSetFullDuplex;
    if (keyWord(cKeyLanSpeed, 0) != 0) w |= kSetSpeed100;
    return w;
}

void rtlMediaSet(RtlDrv* d) {
    if (d->linkSetting & kSetAutoNeg) {
        d->mediaMode = kMediaAuto;
        resetPhy(d);
        rtlPhyWrite(d, 4, kAnarAll);
        uint16_t bmcr = 0;
        rtlPhyRead(d, 0, &bmcr);
        rtlPhyWrite(d, 0, bmcr | kBmcrAnEnable | kBmcrAnRestart);
        // Negotiation takes up to 1000 ticks; a link that is up sooner ends the wait.
        waitTicks(kAutoNegWait, [d] {
            uint16_t s = 0;
            rtlPhyRead(d, 1, &s);
            return (s & (kBmsrAnDone | kBmsrLink)) == (kBmsrAnDone | kBmsrLink);
        });
    } else {
        d->mediaMode = kMediaForced;
        uint16_t bmcr = 0;
        rtlPhyRead(d, 0, &bmcr);
        bmcr &= uint16_t(~(kBmcrAnEnable | kBmcrAnRestart | kBmcrSpeed100 | kBmcrFullDuplex));
        if (d->linkSetting & kSetSpeed100) bmcr |= kBmcrSpeed100;
        if (d->linkSetting & kSetFullDuplex) bmcr |= kBmcrFullDuplex;
        rtlPhyWrite(d, 0, bmcr);
    }
    rtlLinkDetect(d, kLinkReasonNormal);
}

void rtlMediaConfig(RtlDrv* d) {
    d->lan.mauType.store(0);
    d->lan.portConfig.store(1);
    d->lan.jackType.store(netif::kJackRj45);
    d->linkSetting = rtlGetJumpers(d);
    d->lan.autoNegStatus.store((d->linkSetting & kSetAutoNeg) ? netif::kAutoNegEnabled
                                                               : netif::kAutoNegDisabled);
    rtlMediaSet(d);
}

void rtlSetJumpers(RtlDrv* d, uint16_t setting) {
    d->linkSetting = setting;
    d->lan.autoNegStatus.store((setting & kSetAutoNeg) ? netif::kAutoNegEnabled
                                                        : netif::kAutoNegDisabled);
    rtlMediaSet(d);
}

// The MAC state follows the link only while the driver runs: after the load it reads 2
// (loaded), and the start's detection is a change that the key's subscribers see.
void rtlLinkDetect(RtlDrv* d, int reason) {
    uint16_t bmsr = 0;
    rtlPhyRead(d, 1, &bmsr);
    if (!(bmsr & kBmsrLink)) {
        if (statusWarn(cKeyLanWarningCode, netif::kWarningLinkLost, 0) != 0)
            d->lan.warning.store(netif::kWarningLinkLost);
        if (d->started) rtlSetMacState(d, netif::kMacLinkDown);
        d->lan.mauType.store(0);
        d->lan.portConfig.store(1);
        linkSetCarrier(d, false);
        return;
    }
    clearLinkWarnings(d);
    if (d->started)
        rtlSetMacState(d, reason == kLinkReasonRedetect ? netif::kMacOnline : netif::kMacLinkUp);
    uint16_t bmcr = 0;
    rtlPhyRead(d, 0, &bmcr);
    const bool full = (bmcr & kBmcrFullDuplex) != 0;
    // MAU types of the MAU MIB; port configurations 10-13 (10/100 Mb/s, half/full).
    if (rd8(d, MEDIA_STATUS) & kMediaSpeed10) {
        d->lan.mauType.store(full ? 11 : 10);
        d->lan.portConfig.store(full ? 11 : 10);
    } else {
        d->lan.mauType.store(full ? 16 : 15);
        d->lan.portConfig.store(full ? 13 : 12);
    }
    linkSetCarrier(d, true);
}

}  // namespace rtlcp
