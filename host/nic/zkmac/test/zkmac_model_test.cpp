// The integrated MAC model against a bare memory arena, driven register by register the way
// a driver would: PHY identity per variant, auto-negotiation results, the receive and
// transmit engines, faults, DMA bounds and the interrupt gating.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/seam/zkmac_hw.h"
#include "host/nic/zkmac/zkmac_model.h"

namespace {

using namespace zkhw;
using host::nic::PhyVariant;
using host::nic::ZkmacBus;
using host::nic::ZkmacFaults;
using host::nic::ZkmacModel;

// Exercises the MAC model through register writes, descriptor rings in a plain vector and injected
// frames, and checks descriptors, the captured wire and the interrupt line. Board supplies the bus
// callbacks over that vector and plays the driver: bringUp() programs the model and arms the
// receive ring, then a test injects a frame with receive(), or queues one and writes the transmit
// poll register. Faults are armed before the traffic they affect. Results are there when the call
// returns, so nothing waits. Each test builds its own Board, so no state passes between tests.
constexpr uint32_t kArenaBase = 0x01000000;
constexpr uint32_t kArenaBytes = 0x40000;
constexpr uint32_t kRxRingAt = kArenaBase, kTxRingAt = kArenaBase + 0x1000;
constexpr uint32_t kRxBufAt = kArenaBase + 0x2000, kTxBufAt = kArenaBase + 0x20000;
// Buffers sit 0x800 apart, so the 8 slots per ring stay well inside their areas, and 1596 bytes
// leave a gap at each slot's end.
constexpr uint32_t kRing = 8, kBufBytes = 1596;
const uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// A driver and its card in one object. The callbacks capture this, so a Board must stay where it
// was built.
struct Board {
    std::vector<uint8_t> mem = std::vector<uint8_t>(kArenaBytes, 0);
    std::vector<std::vector<uint8_t>> wire;
    bool irq = false;
    std::unique_ptr<ZkmacModel> mac;

    explicit Board(PhyVariant phy = {}) {
        ZkmacBus bus;
        bus.dma_read = [this](uint32_t a, void* to, size_t n) {
            // The lower bound is tested first, so the subtraction cannot wrap; a refused access
            // copies nothing and reports false.
            if (a < kArenaBase || a - kArenaBase + n > kArenaBytes) return false;
            std::memcpy(to, &mem[a - kArenaBase], n);
            return true;
        };
        bus.dma_write = [this](uint32_t a, const void* from, size_t n) {
            if (a < kArenaBase || a - kArenaBase + n > kArenaBytes) return false;
            std::memcpy(&mem[a - kArenaBase], from, n);
            return true;
        };
        bus.irq = [this](bool on) { irq = on; };
        bus.transmit = [this](const std::vector<std::vector<uint8_t>>& f) {
            wire.insert(wire.end(), f.begin(), f.end());
        };
        mac = std::make_unique<ZkmacModel>(bus, phy);
    }
    // Refers straight into card memory, so an assignment is there for the model's next DMA read.
    // The address must be inside the arena and a multiple of 4.
    uint32_t& word(uint32_t at) { return *reinterpret_cast<uint32_t*>(&mem[at - kArenaBase]); }
    void macW(uint32_t reg, uint32_t v) { mac->write(1, kMacBlock + reg, 4, v); }
    uint32_t macR(uint32_t reg) { return mac->read(1, kMacBlock + reg, 4); }
    uint16_t mii(uint8_t addr, uint8_t reg) {
        // The read completes within the command write, so the data register can be taken without
        // polling.
        macW(kMacMdioCmd, kMdioRead | addr << kMdioAddrShift | reg);
        return uint16_t(macR(kMacMdioData));
    }
    void miiW(uint8_t addr, uint8_t reg, uint16_t v) {
        // The data register is loaded first, because the command write starts the transfer.
        macW(kMacMdioData, v);
        macW(kMacMdioCmd, kMdioWrite | addr << kMdioAddrShift | reg);
    }
    // The ASIC out of reset with both channels on, rings armed, own address and broadcast.
    void bringUp(uint32_t filter = kFltOwn | kFltBroadcast) {
        mac->write(0, kPciControl, 4, 0x0F);
        mac->write(1, kCfgWord3, 4, 0);
        mac->write(1, kCfgWord4, 4, kCfg4Clock);
        mac->write(1, kIntBlock + kIntEnable, 4, kSrcUmac);
        mac->write(1, kIntBlock + kIntRoute, 4, kSrcUmac);
        for (uint32_t i = 0; i < kRing; ++i) arm(i);
        macW(kMacRxRing, kRxRingAt);
        macW(kMacTxRing, kTxRingAt);
        // One count per half: 0x00080008. The ring end comes from here, as the descriptors carry
        // no end mark.
        macW(kMacRingSize, kRing << 16 | kRing);
        // Lowest address byte first: 0x33221102 here and 0x5544 in the high register. The cast
        // keeps a byte of 0x80 or more from being shifted into a sign bit.
        macW(kMacAddrLo, kOwn[0] | kOwn[1] << 8 | kOwn[2] << 16 | uint32_t(kOwn[3]) << 24);
        macW(kMacAddrHi, kOwn[4] | kOwn[5] << 8);
        macW(kMacRxFilter, filter);
        macW(kMacIntMask, kIntAll);
        macW(kMacConfig, kCfgTxPad | kCfgFullDuplex | kCfg100);
        // Switched on last of the MAC registers, when rings, address and filter are in place.
        macW(kMacCommand, kCmdTx | kCmdRx);
        mac->setCarrier(true);
    }
    void arm(uint32_t i, uint32_t size = kBufBytes) {
        word(kRxRingAt + i * 16) = kDescOwn;
        // The upper half holds the buffer size; the model puts the received length into the lower
        // half, which starts at zero.
        word(kRxRingAt + i * 16 + 4) = size << 16;
        word(kRxRingAt + i * 16 + 8) = kRxBufAt + i * 0x800;
    }
    uint32_t rxStatus(uint32_t i) { return word(kRxRingAt + i * 16); }
    uint32_t rxLength(uint32_t i) { return word(kRxRingAt + i * 16 + 4) & 0xFFFF; }
    void queueTx(uint32_t i, const std::vector<uint8_t>& f) {
        std::memcpy(&mem[kTxBufAt + i * 0x800 - kArenaBase], f.data(), f.size());
        word(kTxRingAt + i * 16 + 4) = uint32_t(f.size());
        word(kTxRingAt + i * 16 + 8) = kTxBufAt + i * 0x800;
        // Ownership goes last, when the length and buffer address are complete.
        word(kTxRingAt + i * 16) = kDescOwn;
    }
};

std::vector<uint8_t> frameTo(const uint8_t* dst, size_t length, uint16_t type = 0x0800) {
    // length must be at least 14. The constant payload gives the checksum test a sum that can be
    // worked out by hand.
    std::vector<uint8_t> f(length, 0xA5);
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, "\x02\x99\x99\x99\x99\x99", 6);
    f[12] = uint8_t(type >> 8);
    f[13] = uint8_t(type);
    return f;
}

TEST(ZkmacPhy, EachVariantAnswersAtItsAddressOnly) {
    struct Row { uint16_t id; uint8_t part; uint8_t address; };
    for (Row r : {Row{0x50EF, 10, 0}, Row{0x50EF, 3, 1}, Row{0x1018, 0x1E, 7},
                  Row{0x1018, 0x21, 31}}) {
        PhyVariant v = host::nic::phyVariant(r.id, r.part);
        v.address = r.address;
        v.revision = 2;
        Board b(v);
        b.bringUp();
        for (uint8_t a = 0; a < 32; ++a) {
            const uint16_t reg3 = b.mii(a, kMiiPart);
            if (a != r.address) {
                EXPECT_EQ(reg3, 0xFFFF) << "address " << int(a);
                continue;
            }
            EXPECT_EQ(b.mii(a, kMiiId), r.id);
            EXPECT_EQ((reg3 >> 4) & 0x3F, r.part);
            EXPECT_EQ(reg3 & 0xF, 2);
            EXPECT_EQ((b.mii(a, kMiiBmsr) & kBmsrExtStatus) != 0, v.gigabit);
        }
    }
    PhyVariant v;
    Board silent(v);
    ZkmacFaults f;
    // With this fault the PHY does not answer at its own address either.
    f.fail_selftest = true;
    silent.mac->armFaults(f);
    silent.bringUp();
    for (uint8_t a = 0; a < 32; ++a) EXPECT_EQ(silent.mii(a, kMiiPart), 0xFFFF);
}

TEST(ZkmacPhy, AutoNegotiationAndForcedModesResolveSpeedAndDuplex) {
    struct Row {
        const char* name; bool gigabit; uint16_t partner; bool partner1000; uint16_t bmcr;
        uint16_t aux;
    };
    // The first row has a gigabit partner but a part without gigabit, so 100 full wins. The
    // gigabit row's 0x01E1 lacks the pause bit of 0x05E1, and forced modes do not negotiate, so
    // these report no pause.
    const Row rows[] = {
        {"all 10/100", false, 0x05E1, true, 0x1200, kAuxStaSpeed100 | kAuxStaFull |
                                                      kAuxStaRxPause | kAuxStaTxPause},
        {"partner 100 half", false, 0x0081, false, 0x1200, kAuxStaSpeed100},
        {"partner 10 full", false, 0x0041, false, 0x1200, kAuxStaSpeed10 | kAuxStaFull},
        {"partner 10 half", false, 0x0021, false, 0x1200, kAuxStaSpeed10},
        {"gigabit both", true, 0x01E1, true, 0x1200, kAuxStaSpeed1000 | kAuxStaFull},
        {"forced 10 half", false, 0x05E1, true, 0x0000, kAuxStaSpeed10},
        {"forced 100 full", false, 0x05E1, true, 0x2100, kAuxStaSpeed100 | kAuxStaFull},
    };
    for (const Row& r : rows) {
        PhyVariant v = r.gigabit ? host::nic::phyVariant(0x50EF, 10) : PhyVariant{};
        Board b(v);
        b.bringUp();
        b.mac->setPartner(r.partner, r.partner1000);
        // Adds pause to the reset advertisement, which the first row needs. It precedes BMCR
        // because the advertisement alone does not renegotiate.
        b.miiW(v.address, kMiiAnar, 0x05E1);
        b.miiW(v.address, kMiiBmcr, r.bmcr);
        const uint16_t aux = b.mii(v.address, kMiiAuxSta);
        EXPECT_TRUE(aux & kAuxStaLink) << r.name;
        EXPECT_EQ(aux & (kAuxStaSpeedMask | kAuxStaFull | kAuxStaRxPause | kAuxStaTxPause), r.aux)
            << r.name;
    }
}

TEST(ZkmacPhy, CarrierLossIsLatchedAndSignalledWhenUnmasked) {
    Board b;
    b.bringUp();
    const uint8_t a = PhyVariant{}.address;
    b.mac->setCarrier(false);
    EXPECT_EQ(b.macR(kMacLinkInt), 0u) << "masked in the PHY";
    // The PHY's mask is zero after reset, so the loss above left no link interrupt; from here
    // transitions get through.
    b.miiW(a, kMiiIntMask, kPhyIntLink);
    b.mac->setCarrier(true);
    EXPECT_TRUE(b.irq);
    EXPECT_EQ(b.macR(kMacIntStatus) & kIntPhy, kIntPhy);
    EXPECT_EQ(b.macR(kMacLinkInt), kLinkIntChange);
    EXPECT_EQ(b.macR(kMacLinkInt), 0u) << "reading clears";
    // Both changes happen without a BMSR read between them, so the link is already back when the
    // latched loss is read.
    b.mac->setCarrier(false);
    b.mac->setCarrier(true);
    EXPECT_EQ(b.mii(a, kMiiBmsr) & kBmsrLink, 0) << "the loss shows once";
    EXPECT_EQ(b.mii(a, kMiiBmsr) & kBmsrLink, kBmsrLink);
    EXPECT_EQ(b.mii(a, kMiiAuxCtl) & kAuxCtlLink, kAuxCtlLink);
}

TEST(ZkmacRx, FramesAreStoredWithClassLengthAndChecksum) {
    Board b;
    b.bringUp(kFltOwn | kFltBroadcast | kFltHash);
    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};   // hash bit 31
    const uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    b.macW(kMacHashLo, 1u << 31);
    b.mac->receive(frameTo(kOwn, 60));
    b.mac->receive(frameTo(bcast, 100));
    b.mac->receive(frameTo(group, 1518));
    b.mac->receive(frameTo(other, 60));
    // Comparing the whole word also shows that ownership was returned and no error bit set.
    EXPECT_EQ(b.rxStatus(0), kRxClassOwn);
    EXPECT_EQ(b.rxLength(0), 64u);
    EXPECT_EQ(b.rxStatus(1), kRxClassBroadcast);
    EXPECT_EQ(b.rxStatus(2), kRxClassMulticast);
    EXPECT_EQ(b.rxLength(2), 1522u);
    EXPECT_EQ(b.rxStatus(3), kDescOwn) << "a foreign unicast is filtered";
    EXPECT_EQ(b.macR(kMacIntStatus) & kIntRxDone, kIntRxDone);
    // 46 bytes of 0xA5 after the header: 23 words of 0xA5A5.
    uint32_t sum = 23 * 0xA5A5u;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // 23 * 0xA5A5 is 0xEE1D3, which folds to 0xE1D3 + 0xE = 0xE1E1.
    EXPECT_EQ(b.word(kRxRingAt + 12), sum);
    EXPECT_EQ(b.mac->counters().rx_frames, 3u);
    // Octets are counted without the FCS, unlike the descriptor lengths.
    EXPECT_EQ(b.mac->counters().rx_octets, 60u + 100 + 1518);
    // The stored FCS: the CRC-32 over frame and FCS leaves the 802.3 residue.
    uint32_t crc = 0xFFFFFFFFu;
    // Slot 1 holds the 100-byte broadcast frame and its 4-byte FCS, hence 104 bytes below.
    const uint8_t* stored = &b.mem[kRxBufAt + 0x800 - kArenaBase];
    for (int i = 0; i < 104; ++i) {
        crc ^= stored[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    EXPECT_EQ(~crc, 0x2144DF1Cu);
}

TEST(ZkmacRx, MulticastHashBitsMatchIndependentVectors) {
    struct Row { uint8_t mac[6]; uint32_t bit; };
    // Bits 31-26 of the big-endian CRC-32, from the reflected CRC-32 of zlib, bit-reversed.
    const Row rows[] = {{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 31},
                        {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 62},
                        {{0x33, 0x33, 0xFF, 0x00, 0x00, 0x10}, 14},
                        {{0x01, 0x80, 0xC2, 0x00, 0x00, 0x03}, 14},
                        {{0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA}, 43}};
    for (const Row& r : rows) {
        Board b;
        b.bringUp(kFltHash);
        // Bits 32 to 63 live in the high register: 62 becomes its bit 30 and 43 its bit 11.
        b.macW(r.bit < 32 ? kMacHashLo : kMacHashHi, 1u << (r.bit & 31));
        b.mac->receive(frameTo(r.mac, 60));
        EXPECT_EQ(b.rxStatus(0), kRxClassMulticast) << int(r.bit);
        // The same frame is refused once the bit is cleared, so that bit alone had let it in.
        b.macW(r.bit < 32 ? kMacHashLo : kMacHashHi, 0);
        b.mac->receive(frameTo(r.mac, 60));
        EXPECT_EQ(b.rxStatus(1), kDescOwn) << int(r.bit);
    }
}

TEST(ZkmacRx, ErrorsAreFlaggedAndNothingPassesTheBuffer) {
    Board b;
    b.bringUp();
    ZkmacFaults f;
    f.crc_errors = 1;
    b.mac->armFaults(f);
    b.mac->receive(frameTo(kOwn, 100));
    f = {};
    f.alignment_errors = 1;
    b.mac->armFaults(f);
    b.mac->receive(frameTo(kOwn, 100));
    f = {};
    f.oversize = 1;
    b.mac->armFaults(f);
    b.mac->receive(frameTo(kOwn, 100));
    EXPECT_EQ(b.rxStatus(0) & kRxErrors, kRxCrcError);
    EXPECT_EQ(b.rxStatus(1) & kRxErrors, kRxAlignError);
    EXPECT_EQ(b.rxStatus(2) & kRxErrors, kRxLengthError);
    // The fault stretches the 100-byte frame to 1519 bytes, and the descriptor adds the FCS: 1523.
    EXPECT_EQ(b.rxLength(2), 1519u + 4);
    // A buffer of 256 bytes takes a frame of 1000 as a length error, and only 256 bytes land.
    b.arm(3, 256);
    uint8_t* guard = &b.mem[kRxBufAt + 3 * 0x800 + 256 - kArenaBase];
    std::memset(guard, 0x5A, 64);
    b.mac->receive(frameTo(kOwn, 1000));
    EXPECT_EQ(b.rxStatus(3) & kRxErrors, kRxLengthError);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(guard[i], 0x5A) << i;
    // None of the four frames counts as received, since each one ended with an error bit.
    EXPECT_EQ(b.mac->counters().rx_frames, 0u);
}

TEST(ZkmacRx, FullRingOverrunsAndSkippedDescriptorStaysOwned) {
    Board b;
    b.bringUp();
    ZkmacFaults f;
    f.skip_descriptor = 1;
    b.mac->armFaults(f);
    b.mac->receive(frameTo(kOwn, 60));
    EXPECT_EQ(b.rxStatus(0), kDescOwn);
    EXPECT_EQ(b.rxStatus(1), kRxClassOwn);
    // The first frame went to descriptor 1. Of these eight, six fill 2 to 7, the seventh takes the
    // skipped 0 and the eighth finds none free.
    for (uint32_t i = 0; i < kRing; ++i) b.mac->receive(frameTo(kOwn, 60));
    EXPECT_EQ(b.macR(kMacStatus) & kStaOverrun, kStaOverrun);
    EXPECT_EQ(b.macR(kMacIntStatus) & kIntRxNoDesc, kIntRxNoDesc);
    EXPECT_EQ(b.mac->counters().rx_no_descriptor, 1u) << "nine frames, eight descriptors";
    b.macW(kMacOvrAck, kStaOverrun);
    EXPECT_EQ(b.macR(kMacStatus) & kStaOverrun, 0u);
}

TEST(ZkmacTx, FramesArePaddedAndCollisionsReported) {
    Board b;
    b.bringUp();
    ZkmacFaults f;
    f.collisions = 2;
    f.collisions_each = 1;
    b.mac->armFaults(f);
    b.queueTx(0, frameTo(kOwn, 20));
    b.queueTx(1, frameTo(kOwn, 100));
    b.macW(kMacTxPoll, 1);
    ASSERT_EQ(b.wire.size(), 2u);
    // kCfgTxPad is set in bringUp(), so 20 bytes grow to the 60-byte minimum.
    EXPECT_EQ(b.wire[0].size(), 60u);
    // The low bits carry the collision count beside the one-or-many flag.
    EXPECT_EQ(b.word(kTxRingAt), kTxSent | kTxOneCollision | 1);
    f = {};
    f.collisions = 1;
    f.collisions_each = 3;
    f.excessive_collisions = 0;
    b.mac->armFaults(f);
    b.queueTx(2, frameTo(kOwn, 100));
    f = {};
    b.macW(kMacTxPoll, 1);
    EXPECT_EQ(b.word(kTxRingAt + 32), kTxSent | kTxMultiCollision | 3);
    f.excessive_collisions = 1;
    b.mac->armFaults(f);
    b.queueTx(3, frameTo(kOwn, 100));
    b.macW(kMacTxPoll, 1);
    EXPECT_EQ(b.word(kTxRingAt + 48), kTxAborted | kTxExcessive | 15);
    // Two frames from the first poll and one from the second; the aborted one never reaches the
    // wire.
    EXPECT_EQ(b.wire.size(), 3u);
    EXPECT_EQ(b.macR(kMacIntStatus) & (kIntTxDone | kIntTxError), kIntTxDone | kIntTxError);
}

TEST(ZkmacTx, MacAndPhyLoopbackReturnFramesToTheReceiver) {
    for (bool phyLoop : {false, true}) {
        Board b;
        b.bringUp();
        if (phyLoop) b.miiW(PhyVariant{}.address, kMiiBmcr, kBmcrLoopback | kBmcrAutoNeg);
        else b.macW(kMacConfig, kCfgLoopback | kCfgTxPad);
        b.queueTx(0, frameTo(kOwn, 200));
        b.macW(kMacTxPoll, 1);
        EXPECT_TRUE(b.wire.empty());
        EXPECT_EQ(b.rxStatus(0), kRxClassOwn) << phyLoop;
        EXPECT_EQ(b.rxLength(0), 204u);
    }
}

TEST(ZkmacBus, OutOfArenaDescriptorRaisesPciErrorUntilReset) {
    Board b;
    b.bringUp();
    // Built by hand because queueTx() writes an address inside the arena.
    b.word(kTxRingAt + 4) = 100;
    b.word(kTxRingAt + 8) = 0x7F000000;   // outside the card's memory
    b.word(kTxRingAt) = kDescOwn;
    b.macW(kMacTxPoll, 1);
    EXPECT_TRUE(b.wire.empty());
    EXPECT_EQ(b.macR(kMacIntStatus) & kIntPciError, kIntPciError);
    EXPECT_EQ(b.mac->read(0, kPciStatus, 4) & kPciStaMasterAbort, kPciStaMasterAbort);
    EXPECT_TRUE(b.irq);
    // A transmit fault halts the receiver too, so the armed descriptor stays untouched.
    b.mac->receive(frameTo(kOwn, 60));
    EXPECT_EQ(b.rxStatus(0), kDescOwn) << "halted";
    b.mac->write(1, kCfgWord3, 4, kCfg3Reset);
    b.mac->write(0, kPciStatus, 4, kPciStaMasterAbort);
    // bringUp() rearms receive descriptors alone, so the bad transmit descriptor has to be
    // withdrawn here or it could fault again.
    b.word(kTxRingAt) = 0;
    b.bringUp();
    b.mac->receive(frameTo(kOwn, 60));
    EXPECT_EQ(b.rxStatus(0), kRxClassOwn);
    // The fault count outlives the reset.
    EXPECT_EQ(b.mac->counters().dma_faults, 1u);
}

TEST(ZkmacBus, LineNeedsOutputEnableAndARoutedSource) {
    Board b;
    b.bringUp();
    b.mac->receive(frameTo(kOwn, 60));
    EXPECT_TRUE(b.irq);
    // Rerouting hides the pending receive cause without clearing it: the line rises again below
    // with no new frame.
    b.mac->write(1, kIntBlock + kIntRoute, 4, kSrcTx);
    EXPECT_FALSE(b.irq) << "receive source not routed";
    b.mac->write(1, kIntBlock + kIntRoute, 4, kSrcUmac);
    EXPECT_TRUE(b.irq);
    // Bit 0 is the output enable; the other bits stay as bringUp() set them.
    b.mac->write(0, kPciControl, 4, 0x0E);
    EXPECT_FALSE(b.irq) << "output disabled";
    b.mac->write(0, kPciControl, 4, 0x0F);
    b.macW(kMacIntStatus, kIntRxDone);
    EXPECT_FALSE(b.irq) << "acknowledged";
    EXPECT_EQ(b.mac->read(1, kIntBlock + kIntCsumMark, 4), kCsumMarkOn);
}

}  // namespace
