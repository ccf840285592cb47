// The integrated MAC driver's I/O controls, the link setting, and its restarts.
#include <cerrno>
#include <cstring>

#include "config/attr/attr.h"
#include "config/keys/lan_port_keys.h"
#include "netif/zkmac/zkmac_drv.h"
#include "platform/ezj/ezj.h"

namespace zkmac {

using namespace zkhw;

namespace {

constexpr int kEinval = 22;

// Requests this driver takes without effect, and one it does not answer.
enum : uint32_t {
    kIoAccepted1 = 0xC0046915u, kIoAccepted2 = 0xC0046920u, kIoAccepted3 = 0xC0046921u,
    kIoUnanswered = 0xC0046514u,
};

int invalid() {
    errnoSet(kEinval);
    return kEinval;
}

uint32_t word(const char* data) {
    uint32_t v;
    std::memcpy(&v, data, sizeof v);
    return v;
}

// The port was authorised (or 802.1X is off): with link, everything passes from now on.
void dot1xAuthenticate(UmacDrvCtrl* d) {
    if (d->link) {
        umacSetMacState(d, kMacOnline);
        kkprintf("umacDot1xAuthenticate: FP_STATE_ONLINE\n");
        return;
    }
    umacWarnLinkLost(d);
    umacSetMacState(d, kMacLinkDown);
    d->lp.mauType = 0;
    d->lp.portConfig = 1;
}

void phyLoopback(UmacDrvCtrl* d) {
    if (d->phy.address < 0) return;
    const uint16_t bmcr = miiRead(d, d->phy.address, kMiiBmcr);
    miiWrite(d, d->phy.address, kMiiBmcr, bmcr | kBmcrLoopback);
    d->loopback = true;
}

}  // namespace

int umacIoctl(END_OBJ* end, uint32_t cmd, char* data) {
    auto* d = reinterpret_cast<UmacDrvCtrl*>(end);
    switch (cmd) {
    case EIOCSFLAGS: {
        const long v = long(reinterpret_cast<intptr_t>(data));
        if (v < 0) endObjFlagClr(end, uint32_t(~v));
        else endObjFlagSet(end, uint32_t(v));
        umacAddrFilterSet(d);
        return 0;
    }
    case EIOCGFLAGS: {
        if (!data) return invalid();
        const uint32_t flags = endObjFlagsGet(end);
        std::memcpy(data, &flags, sizeof flags);
        return 0;
    }
    case EIOCSADDR:
        if (!data) return invalid();
        std::memcpy(end->mib2Tbl.ifPhysAddress.phyAddress, data, 6);
        return 0;
    case EIOCGADDR:
        if (!data) return invalid();
        std::memcpy(data, d->stationAddr, 6);
        return 0;
    case EIOCGMIB2:
        if (!data) return invalid();
        end->mib2Tbl.ifLastChange = tickGet();
        endM2Copy(end, reinterpret_cast<M2_INTERFACETBL*>(data));
        return 0;
    case EIOCGSTATS: {
        if (!data) return invalid();
        uint32_t block[netif::kStatWords];
        d->lp.copyStats(block);
        std::memcpy(data, block, sizeof block);
        return 0;
    }
    case EIOCGMAU:
    case EIOCGPHY:
        if (!data) return invalid();
        umacFillPhyBlocks(d);
        if (cmd == EIOCGMAU) std::memcpy(data, d->mauBlock, sizeof d->mauBlock);
        else std::memcpy(data, d->phyBlock, sizeof d->phyBlock);
        return 0;
    case EIOCSLINK:
        if (!data) return invalid();
        umacSetJumpers(d, uint16_t(word(data)));
        return 0;
    case EIOCLAARESTART:
        fpProcessLAARestart(&d->lp);
        return 0;
    case EIOCSLOOPBACK:
        if (!data || (word(data) & 0xFF) == 0) return invalid();
        phyLoopback(d);
        return 0;
    case kIoAccepted1:
    case kIoAccepted2:
    case kIoAccepted3:
        return data ? 0 : invalid();
    case EIOCGMWIDTH:
    case EIOCGHDRLEN:
    case kIoUnanswered:
        return -1;
    case EIOCDOT1XAUTH:
        dot1xAuthenticate(d);
        return 0;
    case EIOCDOT1XUNAUTH:
        umacSetMacState(d, kMacLinkUp);
        return 0;
    default:
        return invalid();
    }
}

// A full restart, as after a bus-master fault: channels off, the MAC reset, both rings
// purged and the MAC configured again, the PHY set up and the link looked at afresh.
void umacRestart(UmacDrvCtrl* d) {
    endTxSemTake(&d->end);
    macWr(d, kMacCommand, 0);
    umacRestartSetup(d);
    pciWr(d, kPciStatus, pciRd(d, kPciStatus));
    d->link = false;
    phyConfig(d);
    endTxSemGive(&d->end);
    endObjFlagSet(&d->end, kEndFlags);
    END_ERR reset = {END_ERR_RESET, "restart", nullptr};
    muxError(&d->end, &reset);
}

}  // namespace zkmac

using namespace zkmac;

extern "C" void umacSetJumpers(void* driverControl, uint16_t setting) {
    auto* d = static_cast<UmacDrvCtrl*>(driverControl);
    d->linkSetting = setting;
    phyConfig(d);
}

extern "C" void fpDriverRestartUmac(void* driverControl) {
    auto* d = static_cast<UmacDrvCtrl*>(driverControl);
    d->lp.lanPortRestarts.fetch_add(1);
    // Senders wait while the channels are reconfigured.
    endTxSemTake(&d->end);
    umacSetMacState(d, kMacLinkDown);
    umacSleepMs(100);
    // Channels, filter and pause off; the MAC leaves loopback and pads short frames.
    for (uint32_t reg : {kMacCommand, kMacRxFilter, kMacHashLo, kMacHashHi, kMacPause})
        macWr(d, reg, 0);
    macWr(d, kMacConfig, (macRd(d, kMacConfig) & ~kCfgLoopback) | kCfgTxPad);
    d->loopback = false;
    umacSetMacState(d, kMacLoaded);
    umacSleepMs(10);
    uint8_t station[6];
    if (umacStationAddress(station) == 0) std::memcpy(d->stationAddr, station, 6);
    d->link = false;   // the link is looked at afresh
    phyConfig(d);
    endTxSemGive(&d->end);
    END_ERR reset = {END_ERR_RESET, "restart", nullptr};
    muxError(&d->end, &reset);
}
