// The PHY behind the integrated MAC: detection on the management bus, configuration from
// the link setting, the MAU type it resolved, and link detection.
#include <cstring>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "netif/zkmac/zkmac_drv.h"
#include "platform/ezj/ezj.h"

namespace zkmac {

using namespace zkhw;

namespace {

constexpr uint16_t kIdFamilyA = 0x50EF, kIdFamilyB = 0x1018, kIdFamilyBAlt = 0x0818;
constexpr uint16_t kPartPolled = 10, kPartA3 = 3, kPartB1E = 0x1E, kPartB21 = 0x21;
constexpr uint16_t kAdvertise = kAn10Half | kAn10Full | kAn100Half | kAn100Full | kAnPause |
                                kAnSelector;

// Tells the one part whose link is read from the basic status register and acted on only when it
// changes. The other parts use the auxiliary control register in umacLinkDetect.
bool polledLink(const Phy& p) { return p.id == kIdFamilyA && p.part == kPartPolled; }

// Part- and revision-specific settings of the vendor registers: the PHY's link interrupt
// reaches the MAC on every part; the early revisions of the 0x1E part need the test
// register's receive-squelch bit.
void vendorTune(UmacDrvCtrl* d) {
    const Phy& p = d->phy;
    // Reading the status clears it, so it is done before the mask lets the link interrupt through.
    miiRead(d, p.address, kMiiIntSta);   // drop a stale interrupt
    miiWrite(d, p.address, kMiiIntMask, kPhyIntLink);
    uint16_t test = 0;
    if (p.part == kPartB1E && p.revision < 2) test = 0x0004;
    else if (p.part == kPartB21) test = 0x0008;
    else if (p.id == kIdFamilyA && p.part == kPartA3) test = 0x0010;
    miiWrite(d, p.address, kMiiTest, test);
}

// While the link-lost warning stands, the PHY registers are left as they are and negotiation is
// not restarted. The advertisement is written before the restart bit because the new negotiation
// uses it.
void enableAutoNeg(UmacDrvCtrl* d) {
    if (d->linkLost) {
        kkprintf("enableAutoNeg: FP_STATE_WARNING so do nothing!\n");
        return;
    }
    miiWrite(d, d->phy.address, kMiiAnar, kAdvertise);
    if (d->phy.gigabit) miiWrite(d, d->phy.address, kMiiGigCtl, kGigCtlAdv1000Full);
    miiWrite(d, d->phy.address, kMiiBmcr, kBmcrAutoNeg | kBmcrRestartAn);
}

// Uses the duplex and speed bits of linkSetting: 0x0110 gives 100 Mbit/s full duplex, 0x0010 the
// same speed at half duplex, and 0x0000 10 Mbit/s half duplex. Auto-negotiation goes off because
// bmcr is built from 0. A gigabit PHY also has its 1000 Mbit/s advertisement withdrawn.
void manualSetting(UmacDrvCtrl* d) {
    uint16_t bmcr = 0;
    if (d->linkSetting & 0x0010) bmcr |= kBmcr100;
    if (d->linkSetting & 0x0100) bmcr |= kBmcrFullDuplex;
    if (d->phy.gigabit) miiWrite(d, d->phy.address, kMiiGigCtl, 0);
    miiWrite(d, d->phy.address, kMiiBmcr, bmcr);
}

void put16(uint8_t* block, int index, uint16_t v) { std::memcpy(block + 2 * index, &v, 2); }

}  // namespace

// Takes the first address that answers, then checks its id and part against the known ones. The
// result is gathered in a local and copied to d->phy only on success, so after a failed first
// detection the address stays -1, which phyConfig and umacLinkDetect test for.
int phyDetect(UmacDrvCtrl* d) {
    Phy p;
    for (int a = 0; a < 32; ++a) {
        const uint16_t r3 = miiRead(d, a, kMiiPart);
        // With no device at an address nothing drives the bus and the read gives all ones.
        if (r3 == 0xFFFF) continue;
        p.address = a;
        p.id = miiRead(d, a, kMiiId);
        // Bits 4 to 9 are the part and bits 0 to 3 the revision: 0x01E1 gives part 0x1E, revision
        // 1.
        p.part = (r3 >> 4) & 0x3F;
        p.revision = r3 & 0xF;
        break;
    }
    if (p.address < 0) {
        kkprintf("umacSelftest: Cannot find PHY address!!!\n");
        return -1;
    }
    kkprintf("\n ****phyDetect: PHY MII address (0x%02x),  phyId (0x%x),  phyPart (0x%x) \n",
             unsigned(p.address), unsigned(p.id), unsigned(p.part));
    const bool partB = p.part == kPartB1E || p.part == kPartB21;
    if (p.id == kIdFamilyA && p.part == kPartPolled) {
        kkprintf("umacSelftest: Broadcom 5081 PHY\n");
    } else if (p.id == kIdFamilyA && p.part == kPartA3) {
        kkprintf("umacSelftest: Broadcom 5241 PHY\n");
    } else if ((p.id == kIdFamilyB || p.id == kIdFamilyBAlt) && partB) {
        kkprintf("umacSelftest: Broadcom 5220 PHY\n");
    } else {
        kkprintf("umacSelftest: ERROR - no phy matches, phyId(0x%04x)\n", unsigned(p.id));
        return -1;
    }
    // Gigabit capability as the PHY reports it: extended status with 1000BASE-T full duplex.
    p.gigabit = (miiRead(d, p.address, kMiiBmsr) & kBmsrExtStatus) &&
                (miiRead(d, p.address, kMiiExtSta) & kExtSta1000Full);
    d->phy = p;
    d->lp.phyPart = p.part;
    return 0;
}

// Each key is reduced to 0 or 1 before the shift, so a larger stored value cannot spill into a
// neighbouring field. Auto-negotiation on, full duplex and speed 0 give 0x1100.
void umacGetJumpers(UmacDrvCtrl* d) {
    const uint32_t autoneg = dmGetUint32D(cKeyLanAutoNeg, 1, 0) ? 1 : 0;
    const uint32_t duplex = dmGetUint32D(cKeyLanDuplex, 0, 0) ? 1 : 0;
    const uint32_t speed = dmGetUint32D(cKeyLanSpeed, 0, 0) ? 1 : 0;
    d->linkSetting = uint16_t(autoneg << 12 | duplex << 8 | speed << 4);
}

// Does nothing until phyDetect has found a PHY. Otherwise it applies linkSetting, where bit 0x1000
// picks negotiation over the manual bits, and leaves the outcome to the queued link detection.
void phyConfig(UmacDrvCtrl* d) {
    if (d->phy.address < 0) return;
    d->lp.autoNegStatus = (d->linkSetting & 0x1000) ? netif::kAutoNegEnabled
                                                    : netif::kAutoNegDisabled;
    vendorTune(d);
    if (d->linkSetting & 0x1000) enableAutoNeg(d);
    else manualSetting(d);
    // A setting equal to the present one changes no link: look at the link once anyway.
    umacQueueLinkDetect(d);
}

// Turns the resolved speed and duplex into the MAU type that linkUp configures the MAC from; 100
// Mbit/s full duplex gives 16, half duplex 15. At 1000 Mbit/s the type is 30 whatever the duplex
// bit says. A speed code that matches neither case counts as 10 Mbit/s.
void phyGetMauType(UmacDrvCtrl* d) {
    const uint16_t aux = miiRead(d, d->phy.address, kMiiAuxSta);
    const bool full = aux & kAuxStaFull;
    switch (aux & kAuxStaSpeedMask) {
    case kAuxStaSpeed1000:
        d->lp.mauType = 30;
        d->lp.portConfig = 13;
        break;
    case kAuxStaSpeed100:
        d->lp.mauType = full ? 16 : 15;
        d->lp.portConfig = full ? 13 : 12;
        break;
    default:
        d->lp.mauType = full ? 11 : 10;
        d->lp.portConfig = full ? 11 : 10;
        break;
    }
    d->rxPause = aux & kAuxStaRxPause;
    d->txPause = aux & kAuxStaTxPause;
}

namespace {

// phyGetMauType comes first because the MAC's speed, duplex and pause bits follow from what it
// stores. The channels are stopped while these change. The state is published only once the
// channels run again, so whoever reacts to kMacLinkUp by releasing the port finds the MAC working.
void linkUp(UmacDrvCtrl* d) {
    kkprintf("##### umacLinkDetect: Link is up\n");
    phyGetMauType(d);
    umacChannelsStop(d);
    const uint16_t mau = d->lp.mauType;
    // The old speed and duplex bits are cleared first, or a change from 100 to 10 Mbit/s would
    // leave kCfg100 set. Type 16 then sets kCfgFullDuplex and kCfg100, type 15 only kCfg100, and
    // type 10 none.
    uint32_t config = macRd(d, kMacConfig) & ~(kCfgFullDuplex | kCfg100 | kCfg1000);
    if (mau == 16 || mau == 11 || mau == 30) config |= kCfgFullDuplex;
    if (mau == 15 || mau == 16) config |= kCfg100;
    if (mau == 30) config |= kCfg1000;
    macWr(d, kMacConfig, config);
    umacSleepMs(10);
    macWr(d, kMacPause, (d->rxPause ? kPauseRx : 0) | (d->txPause ? kPauseTx : 0));
    umacChannelsStart(d);
    umacClearLinkWarnings(d);
    umacSetMacState(d, kMacLinkUp);
    END_ERR up = {END_ERR_LINKUP, "link up", nullptr};
    muxError(&d->end, &up);
}

void linkDown(UmacDrvCtrl* d) {
    kkprintf("!!!!! umacLinkDetect: Link is down\n");
    umacWarnLinkLost(d);
    umacSetMacState(d, kMacLinkDown);
    // The same values dot1xAuthenticate stores when it finds no link: no MAU type, and port
    // configuration 1 as at load.
    d->lp.mauType = 0;
    d->lp.portConfig = 1;
    END_ERR down = {END_ERR_LINKDOWN, "link down", nullptr};
    muxError(&d->end, &down);
}

void linkJob(uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    auto* d = reinterpret_cast<UmacDrvCtrl*>(a);
    // Cleared before the detection, so a link interrupt that arrives while it runs queues another
    // job and its change is not missed.
    d->linkJobPending = false;
    umacLinkDetect(d);
}

}  // namespace

// The exchange lets only the first of several requests queue a job while one is waiting. If the
// queue refuses the job the flag is taken back; left set, it would block later link detections.
void umacQueueLinkDetect(UmacDrvCtrl* d) {
    if (d->linkJobPending.exchange(true)) return;
    if (netJobAdd(linkJob, reinterpret_cast<uintptr_t>(d), 0, 0, 0, 0) != 0) {
        d->linkJobPending = false;
        kkprintf("umacIsr: netJobAdd(umacLinkDetect) failed!\n");
    }
}

void umacLinkDetect(UmacDrvCtrl* d) {
    if (d->phy.address < 0) return;
    bool up;
    if (polledLink(d->phy)) {
        // The link bit latches a loss: the first read shows it, the second the present.
        miiRead(d, d->phy.address, kMiiBmsr);
        up = miiRead(d, d->phy.address, kMiiBmsr) & kBmsrLink;
        if (up == d->link) return;   // only changes are acted on
        cfgWr(d, kCfgWord5, up ? (cfgRd(d, kCfgWord5) | kCfg5Led1)
                               : (cfgRd(d, kCfgWord5) & ~kCfg5Led1));
    } else {
        // Only the second read counts. This branch does not compare with d->link, so each call
        // runs linkUp or linkDown again even when the link has not changed.
        miiRead(d, d->phy.address, kMiiAuxCtl);
        umacSleepMs(10);
        up = miiRead(d, d->phy.address, kMiiAuxCtl) & kAuxCtlLink;
    }
    // Stored before linkUp publishes kMacLinkUp, because dot1xAuthenticate checks d->link: an
    // authorisation prompted by that state would otherwise be treated as a lost link.
    d->link = up;
    if (up) linkUp(d);
    else linkDown(d);
}

// The MAU and PHY blocks of the ioctls 0xC004690E and 0xC004690F, as 16-bit words.
void umacFillPhyBlocks(UmacDrvCtrl* d) {
    // Without a PHY the register words are 0 and the address word is 0xFFFF, from -1.
    const int a = d->phy.address;
    const bool have = a >= 0;
    auto reg = [&](uint8_t r) { return have ? miiRead(d, a, r) : uint16_t(0); };
    const uint16_t mauType = d->lp.mauType;
    const bool full = mauType == 16 || mauType == 11 || mauType == 30;
    const uint16_t speed = mauType == 30 ? 1000 : mauType >= 15 ? 100 : mauType ? 10 : 0;
    const uint16_t mau[14] = {mauType, uint16_t(d->lp.portConfig.load()),
                              d->lp.autoNegStatus.load(), d->lp.jackType.load(), d->linkSetting,
                              uint16_t(d->link), speed, uint16_t(full), uint16_t(d->rxPause),
                              uint16_t(d->txPause), reg(kMiiAnar), reg(kMiiAnlpar),
                              reg(kMiiGigCtl), reg(kMiiGigSta)};
    // 14 words fill the 28 bytes of mauBlock, as 13 fill the 26 of phyBlock below; adding a word
    // means enlarging the array in UmacDrvCtrl, since put16 checks no bounds.
    for (int i = 0; i < 14; ++i) put16(d->mauBlock, i, mau[i]);
    const uint16_t phy[13] = {uint16_t(a), d->phy.id, d->phy.part, d->phy.revision,
                              reg(kMiiBmcr), reg(kMiiBmsr), reg(kMiiAnar), reg(kMiiAnlpar),
                              reg(kMiiGigCtl), reg(kMiiGigSta), reg(kMiiAuxCtl), reg(kMiiAuxSta),
                              reg(kMiiTest)};
    for (int i = 0; i < 13; ++i) put16(d->phyBlock, i, phy[i]);
}

}  // namespace zkmac
