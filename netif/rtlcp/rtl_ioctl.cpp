// The "rtlcp" driver's I/O control commands, the multicast list and hash filter, and the
// loopback test mode.
#include <cstring>

#include "netif/rtlcp/rtl_drv.h"

namespace rtlcp {
namespace {

// I/O control commands of the driver.
enum : uint32_t {
    kIocSetFlags = EIOCSFLAGS,
    kIocGetFlags = EIOCGFLAGS,
    kIocSetAddr = EIOCSADDR,
    kIocGetAddr = EIOCGADDR,
    kIocGetMemWidth = EIOCGMWIDTH,
    kIocMau = 0x8004690Eu,
    kIocPhy = 0x8004690Fu,
    kIocGetMib2 = EIOCGMIB2,
    kIocGetHeaderLen = EIOCGHDRLEN,
    kIocGetStats = EIOCGSTATS,
    kIocSetJumpers = EIOCSLINK,
    kIocLaaRestart = EIOCLAARESTART,
    kIocSetLoopback = EIOCSLOOPBACK,
    kIocAuthorised = EIOCDOT1XAUTH,
    kIocUnauthorised = EIOCDOT1XUNAUTH,
};

constexpr int kEinval = 22;

// Loopback sequence waits: milliseconds as ticks (at least one).
int msTicks(int ms) {
    // The division rounds down, hence the minimum of one: at 60 ticks a second, 10 ms gives 600 /
    // 1000 = 0 and becomes 1 tick, while 100 ms gives 6.
    const int t = ms * sysClkRateGet() / 1000;
    return t > 0 ? t : 1;
}
// Polls are spaced by msTicks(10), so at 100 ticks a second the link wait lasts up to about 3
// seconds.
constexpr int kLoopbackLinkPolls = 300;
constexpr int kPhyResetPolls = 1000;

}  // namespace

// Works bit by bit, taking each address byte from its lowest bit while the register shifts left
// from its highest. The result is returned without a final inversion; the filter index depends on
// exactly this form.
uint32_t rtlEtherCrc(const uint8_t mac[6]) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; ++i) {
        uint32_t byte = mac[i];
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t carry = ((crc & 0x80000000u) ? 1u : 0u) ^ (byte & 1u);
            byte >>= 1;
            crc = (crc << 1) ^ (carry ? 0x04C11DB7u : 0u);
        }
    }
    return crc;
}

// Rebuilds the 64-bit filter from the whole list instead of editing single bits, since several
// addresses may share one bit. An empty list clears both registers.
void rtlAddrFilterSet(RtlDrv* d) {
    uint32_t mar[2] = {0, 0};
    for (const ETHER_MULTI* m = d->end.multiList; m; m = m->next) {
        // The top six CRC bits give 0 to 63. For 37, 37 >> 5 selects mar[1] and 37 & 31 selects
        // bit 5 in it.
        const uint32_t bit = rtlEtherCrc(m->addr) >> 26;
        mar[bit >> 5] |= 1u << (bit & 31);
    }
    wr32(d, MAR0, mar[0]);
    wr32(d, MAR4, mar[1]);
}

void rtlConfig(RtlDrv* d) {
    // The hash filter follows the list; promiscuity switches the all-physical filter.
    rtlAddrFilterSet(d);
    // The value is composed afresh on each call, so clearing IFF_PROMISC and calling again is
    // enough to leave promiscuous mode.
    uint32_t rx = kRxConfigBase | kRxAcceptMBO;
    if (END_FLAGS_GET(&d->end) & IFF_PROMISC) rx |= kRxAcceptAll;
    wr32(d, RX_CONFIG, rx);
}

// Resets the PHY with the transmitter set to loopback, then waits for a negotiated link and falls
// back to a forced speed. It sleeps between steps, so it must run in a task and can block the
// caller for seconds.
void rtlLoopbackEnable(RtlDrv* d) {
    kkprintf("rtlIoctl: Enable LOOBACK\n");
    wr32(d, TX_CONFIG, kTxConfigLoopback);
    wr16(d, BMCR, kBmcrReset);
    taskDelay(msTicks(10));
    // The PHY reset bit is given up on after a bounded number of polls.
    for (int i = 0; i < kPhyResetPolls && (rd16(d, BMCR) & kBmcrReset); ++i) taskDelay(1);
    taskDelay(msTicks(100));
    // The configuration registers are unlocked here and locked again at the end; an early return
    // added between the two would leave them unlocked.
    wr8(d, CFG9346, kCfgUnlock);
    wr16(d, ANAR, kAnarAll);
    wr16(d, BMCR, rd16(d, BMCR) | kBmcrAnEnable | kBmcrAnRestart);
    bool link = false;
    for (int i = 0; i < kLoopbackLinkPolls && !link; ++i) {
        link = (rd16(d, BMSR) & kBmsrLink) != 0;
        if (!link) taskDelay(msTicks(10));
    }
    if (!link) {
        // This replaces the whole register, so auto-negotiation enable is dropped along with the
        // restart bit. Link-change detection is then switched off in CSCR.
        wr16(d, BMCR, kBmcrSpeed100);   // 100 Mb/s half duplex, forced
        wr16(d, CSCR, rd16(d, CSCR) & uint16_t(~kCscrLinkChangeEnable));
    }
    taskDelay(msTicks(100));
    wr8(d, CFG9346, kCfgLock);
}

}  // namespace rtlcp

using namespace rtlcp;

extern "C" {

int rtlIoctl(void* drv, uint32_t cmd, void* data) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    // Depending on the command, data is either a pointer or the number itself. Only the flag
    // command uses it as a number, so that case has no null check.
    const intptr_t arg = reinterpret_cast<intptr_t>(data);
    switch (cmd) {
    case kIocSetFlags: {
        const long v = long(arg);
        // The sign selects the operation: 0x100 sets that flag and -0x100 clears it. rtlConfig
        // follows so that a changed promiscuous flag reaches the receive configuration.
        if (v < 0) END_FLAGS_CLR(&d->end, uint32_t(-v));
        else END_FLAGS_SET(&d->end, uint32_t(v));
        rtlConfig(d);
        return 0;
    }
    case kIocGetFlags:
        if (!data) return kEinval;
        *static_cast<int*>(data) = int(END_FLAGS_GET(&d->end));
        return 0;
    case kIocSetAddr:
        if (!data) return kEinval;
        std::memcpy(END_HADDR(&d->end), data, 6);
        return 0;
    case kIocGetAddr:
        if (!data) return kEinval;
        std::memcpy(data, END_HADDR(&d->end), 6);
        return 0;
    case kIocGetMemWidth:
        if (!data) return kEinval;
        *static_cast<int*>(data) = int(d->memWidth);
        return 0;
    case kIocGetMib2:
        if (!data) return kEinval;
        endMib2Copy(&d->end, data);
        return 0;
    case kIocGetHeaderLen:
        if (!data) return kEinval;
        *static_cast<int*>(data) = kEtherHeader;
        return 0;
    case kIocGetStats: {
        if (!data) return kEinval;
        // The caller's buffer must hold kStatWords 32-bit words. The byte copy from the local
        // block means it need not be aligned.
        uint32_t block[netif::kStatWords];
        d->lan.copyStats(block);
        std::memcpy(data, block, sizeof block);
        return 0;
    }
    case kIocSetJumpers:
        if (!data) return kEinval;
        rtlSetJumpers(d, *static_cast<uint16_t*>(data));
        return 0;
    case kIocLaaRestart:
        fpProcessLAARestart(&d->lan);
        return 0;
    case kIocSetLoopback:
        // Loopback can only be switched on through this command; a null pointer or a zero value is
        // refused with kEinval.
        if (!data || *static_cast<int*>(data) == 0) {
            kkprintf("rtlIoctl: Error! Attempt was made to disable QIOSETLOOPBACK\n");
            return kEinval;
        }
        rtlLoopbackEnable(d);
        return 0;
    case kIocAuthorised:
        // Both authorisation commands run link detection and differ only in the reason they pass.
        rtlLinkDetect(d, kLinkReasonRedetect);
        return 0;
    case kIocUnauthorised:
        rtlLinkDetect(d, kLinkReasonNormal);
        return 0;
    // These two commands are recognised by name but answered like an unknown one.
    case kIocMau:
    case kIocPhy:
    default:
        return kEinval;
    }
}

int rtlMCastAddrAdd(void* drv, char* addr) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    // The list must change before rtlConfig runs, because the filter is computed from it. Any
    // nonzero result leaves the chip's filter as it was.
    if (etherMultiAdd(&d->end, addr) != 0) return -1;
    rtlConfig(d);
    return 0;
}

int rtlMCastAddrDel(void* drv, char* addr) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    if (etherMultiDel(&d->end, addr) != 0) return -1;
    // The rebuild keeps a filter bit set when a remaining address still hashes to it.
    rtlConfig(d);
    return 0;
}

int rtlMCastAddrGet(void* drv, MULTI_TABLE* table) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    const int r = etherMultiGet(&d->end, table);
    // Reading the table also rewrites the filter and receive configuration from the current list
    // and flags; the result returned is that of the list call.
    rtlConfig(d);
    return r;
}

}  // extern "C"
