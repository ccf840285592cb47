// The power-on self-test of the RTL8139C+: 96 frames sent through the MAC loopback on the bare
// controller, with rings and buffers inside the caller's DMA buffer and an interrupt handler
// of its own, before the driver exists.
#include <atomic>
#include <cstring>

#include "netif/rtlcp/rtl_drv.h"
#include "platform/storage/storage.h"

namespace rtlcp {
namespace {

constexpr int kTestTxDescs = 32, kTestRxDescs = 64;
constexpr int kTestFrames = 96;
constexpr int kTestFrameBytes = 1460;
constexpr int kFirstWord = 30, kLastWord = 364;   // the signature words of a test frame
constexpr uint32_t kBufBytes = 1536;
constexpr size_t kTestArea = 200192;
constexpr size_t kPage = 4096;
constexpr int kRegResetPolls = 1000;
constexpr int kLinkWaitTicks = 300;
constexpr int kFrameTimeoutMs = 10000;

// The test's own state, shared with its interrupt handler.
struct Selftest {
    uintptr_t base = 0;
    uint8_t* txRing = nullptr;
    uint8_t* rxRing = nullptr;
    uint8_t* rxBufs = nullptr;
    uint8_t* txBuf = nullptr;
    int rxIndex = 0, txDone = 0;   // the interrupt routine's own
    std::atomic<int> txIndex{0};   // written by the sender, read by the interrupt routine
    std::atomic<uint32_t> signature{0};
    std::atomic<int> rxFrames{0}, txFrames{0};
    std::atomic<long> rxBytes{0};
    std::atomic<int> corruptFrames{0};
    std::atomic<long> corruptBytes{0};
    uint8_t mac[6] = {};
};

uint8_t r8(const Selftest& t, uint32_t r) { return regRead8(t.base, r); }
uint16_t r16(const Selftest& t, uint32_t r) { return regRead16(t.base, r); }
uint32_t r32(const Selftest& t, uint32_t r) { return regRead32(t.base, r); }
void w8(const Selftest& t, uint32_t r, uint8_t v) { regWrite8(t.base, r, v); }
void w16(const Selftest& t, uint32_t r, uint16_t v) { regWrite16(t.base, r, v); }
void w32(const Selftest& t, uint32_t r, uint32_t v) { regWrite32(t.base, r, v); }

void armRx(Selftest& t, int i) {
    setDescWord(t.rxRing, i, 1, 0);
    setDescWord(t.rxRing, i, 2, busAddress(t.rxBufs + size_t(i) * kBufBytes));
    setDescWord(t.rxRing, i, 3, 0);
    setDescWord(t.rxRing, i, 0, i == kTestRxDescs - 1 ? kRxArmLast : kRxArm);
}

void checkFrame(Selftest& t, const uint8_t* frame, uint32_t length) {
    const uint32_t sig = t.signature.load();
    int bad = 0;
    for (int w = kFirstWord; w <= kLastWord && size_t(w) * 4 + 4 <= length; ++w) {
        uint32_t v;
        std::memcpy(&v, frame + w * 4, 4);
        if (v != sig) ++bad;
    }
    if (length < uint32_t(kLastWord + 1) * 4) bad += 1;
    if (bad) {
        t.corruptFrames.fetch_add(1);
        t.corruptBytes.fetch_add(long(bad) * 4);
    }
}

void selftestIsr(void* arg) {
    Selftest& t = *static_cast<Selftest*>(arg);
    w16(t, INTR_MASK, 0);
    const uint16_t s = r16(t, INTR_STATUS);
    w16(t, INTR_STATUS, s);
    if (s & (kIntRxOk | kIntRxErr)) {
        for (int n = 0; n < kTestRxDescs; ++n) {
            const uint32_t w0 = descWord(t.rxRing, t.rxIndex, 0);
            if (w0 & kDescOwn) break;
            const uint32_t length = (w0 & kDescLenMask) - kFcsBytes;
            checkFrame(t, t.rxBufs + size_t(t.rxIndex) * kBufBytes, length);
            t.rxBytes.fetch_add(long(length));
            t.rxFrames.fetch_add(1);
            armRx(t, t.rxIndex);
            t.rxIndex = (t.rxIndex + 1) % kTestRxDescs;
        }
    }
    if (s & (kIntTxOk | kIntTxErr)) {
        while (t.txDone != t.txIndex && !(descWord(t.txRing, t.txDone, 0) & kDescOwn)) {
            if (!(descWord(t.txRing, t.txDone, 0) & kTxErr)) t.txFrames.fetch_add(1);
            t.txDone = (t.txDone + 1) % kTestTxDescs;
        }
    }
    w16(t, INTR_MASK, kIntAll);
}

bool regInit(Selftest& t) {
    w8(t, CHIP_CMD, kCmdReset);
    int polls = 0;
    while ((r8(t, CHIP_CMD) & kCmdReset) && polls < kRegResetPolls) ++polls;
    if (polls >= kRegResetPolls) {
        kkprintf("selftestRegInit Reset command never completed!\n");
        return false;
    }
    mfginfoGetMacAddr(t.mac);
    w8(t, CFG9346, kCfgUnlock);
    w16(t, BMCR, 0x100C);
    w8(t, MEDIA_STATUS, 0);
    w8(t, CONFIG0, 0x10);
    w8(t, CONFIG1, 0x2C);
    w8(t, CONFIG3, 0xA1);
    w8(t, CONFIG4, 0x01);
    w8(t, CONFIG5, 0x07);
    w16(t, BMSR, 0x0040);
    w32(t, PHY_PARM1, 0xA0F243B9u);
    w32(t, PHY_PARM2, 0x8A36DF43u);
    w8(t, PHY_PARM3, 0x1A);
    w16(t, CSCR, 0x73C0);
    w32(t, TX_CONFIG, kTxConfigLoopback);
    w8(t, ETTHR, 0x2C);
    kkprintf("selftestRegInit: g_macaddr = %02x:%02x:%02x:%02x:%02x:%02x\n", t.mac[0], t.mac[1],
             t.mac[2], t.mac[3], t.mac[4], t.mac[5]);
    for (int i = 0; i < 6; ++i) w8(t, IDR0 + uint32_t(i), t.mac[i]);
    w16(t, BMCR, kBmcrReset);
    for (int i = 0; i < kRegResetPolls && (r16(t, BMCR) & kBmcrReset); ++i) taskDelay(1);
    w16(t, ANAR, kAnarAll);
    kkprintf("selftestRegInit: Attempt to auto-negotiate link\n");
    w16(t, BMCR, r16(t, BMCR) | kBmcrAnEnable | kBmcrAnRestart);
    const bool link = waitTicks(kLinkWaitTicks, [&t] { return (r16(t, BMSR) & kBmsrLink) != 0; });
    if (!link) {
        kkprintf("selftestRegInit: Network link is not established - force\n");
        w16(t, BMCR, kBmcrSpeed100);
    } else {
        kkprintf("selftestRegInit: Network link is established\n");
    }
    w8(t, CFG9346, kCfgLock);
    return true;
}

bool start(Selftest& t, int line) {
    for (int i = 0; i < kTestRxDescs; ++i) armRx(t, i);
    w16(t, CPLUS_CMD, kCPlusSelftest);
    w32(t, RDSAR, busAddress(t.rxRing));
    w32(t, RDSAR_HI, 0);
    w32(t, TNPDS, busAddress(t.txRing));
    w32(t, TNPDS_HI, 0);
    w8(t, CHIP_CMD, kCmdRxTxOn);
    w32(t, RX_CONFIG, kRxConfigBase | kRxAcceptMBO | kRxAcceptAll);
    w16(t, RX_MAX_SIZE, kRxMaxSize);
    w32(t, MAR0, 0xFFFFFFFFu);
    w32(t, MAR4, 0xFFFFFFFFu);
    if (intConnect(line, selftestIsr, &t) != 0) {
        kkprintf("selftestStart: Failed installing ISR\n");
        return false;
    }
    w16(t, INTR_MASK, kIntAll);
    taskDelay(sysClkRateGet());
    return true;
}

bool sendOne(Selftest& t) {
    const int i = t.txIndex;
    if (descWord(t.txRing, i, 0) & kDescOwn) return false;
    std::memset(t.txBuf, 0, kBufBytes);
    std::memcpy(t.txBuf, t.mac, 6);
    std::memcpy(t.txBuf + 6, t.mac, 6);
    t.txBuf[12] = 0x81;
    t.txBuf[13] = 0x38;
    const uint32_t sig = t.signature.load();
    for (int w = kFirstWord; w <= kLastWord; ++w) std::memcpy(t.txBuf + w * 4, &sig, 4);
    cacheFlush(t.txBuf, kBufBytes);
    setDescWord(t.txRing, i, 1, 0);
    setDescWord(t.txRing, i, 2, busAddress(t.txBuf));
    setDescWord(t.txRing, i, 3, 0);
    setDescWord(t.txRing, i, 0,
                uint32_t(kTestFrameBytes) | (i == kTestTxDescs - 1 ? kTxArmLast : kTxArm));
    t.txIndex = (i + 1) % kTestTxDescs;
    w8(t, TP_POLL, kPollNormal);
    return true;
}

bool test(Selftest& t) {
    kkprintf("selftestTest: testing %d packets...\n", kTestFrames);
    const int rate = sysClkRateGet();
    const int pollTicks = rate <= 1000 ? 1 : rate / 1000;
    const int maxPolls = kFrameTimeoutMs * rate / 1000 / pollTicks;
    for (int n = 0; n < kTestFrames; ++n) {
        t.signature.fetch_add(1);
        if (!sendOne(t)) {
            kkprintf("\nselftestTest: selftestSend ERROR\n");
            return false;
        }
        int polls = 0;
        while (t.rxFrames.load() <= n) {
            if (++polls > maxPolls) {
                kkprintf("\nselftestTest: Timeout ERROR!\n");
                return false;
            }
            taskDelay(pollTicks);
        }
    }
    if (t.corruptFrames.load() || t.corruptBytes.load()) {
        kkprintf("selftestTest: ERROR! Packet corruption\n");
        return false;
    }
    if (t.txFrames.load() != kTestFrames) {
        kkprintf("selftestTest: ERROR! Problem with TX\n");
        return false;
    }
    if (t.rxFrames.load() != kTestFrames) {
        kkprintf("selftestTest: ERROR! Problem with Rx packet count\n");
        return false;
    }
    if (t.rxBytes.load() != long(kTestFrames) * kTestFrameBytes) {
        kkprintf("selftestTest: ERROR! Problem with Rx byte count\n");
        return false;
    }
    return true;
}

void stop(Selftest& t, int line, bool connected, uint8_t* area) {
    w16(t, INTR_MASK, 0);
    w8(t, CHIP_CMD, 0);
    if (connected) intDisconnect(line, selftestIsr, &t);
    cacheFlush(area, kTestArea);
    cacheInvalidate(area, kTestArea);
}

void dump(const Selftest& t) {
    kkprintf("Selftest Statistics\n");
    kkprintf("  IntrStatus 0x%04x IntrMask 0x%04x TxConfig 0x%08x RxConfig 0x%08x\n",
             unsigned(r16(t, INTR_STATUS)), unsigned(r16(t, INTR_MASK)),
             unsigned(r32(t, TX_CONFIG)), unsigned(r32(t, RX_CONFIG)));
    kkprintf("  tx %d rx %d rx bytes %ld corrupt frames %d corrupt bytes %ld\n",
             t.txFrames.load(), t.rxFrames.load(), t.rxBytes.load(), t.corruptFrames.load(),
             t.corruptBytes.load());
}

}  // namespace
}  // namespace rtlcp

using namespace rtlcp;

extern "C" int rtlPerformSelftest(void* buffer, size_t size, uintptr_t registerBase,
                                  int interruptLine) {
    Selftest t;
    t.base = registerBase;
    if (!revisionSupported(r32(t, TX_CONFIG))) {
        dump(t);
        return -1;
    }
    uint8_t* area = reinterpret_cast<uint8_t*>((uintptr_t(buffer) + kPage - 1) & ~uintptr_t(kPage - 1));
    if (size_t(area - static_cast<uint8_t*>(buffer)) + kTestArea > size) return -1;
    std::memset(area, 0, kTestArea);
    t.txRing = area;
    t.rxRing = area + kRingAlign * 2;   // 32 transmit descriptors fill 512 bytes
    t.txBuf = area + kPage;
    t.rxBufs = area + 2 * kPage;
    const bool ok1 = regInit(t);
    const bool connected = ok1 && start(t, interruptLine);
    const bool ok = connected && test(t);
    if (ok1) stop(t, interruptLine, connected, area);
    if (!ok) dump(t);
    return ok ? 0 : -1;
}
