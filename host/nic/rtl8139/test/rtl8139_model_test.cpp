// The RTL8139C+ model in step mode: the test is the driver, a vector is the card's memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/nic/rtl8139/rtl8139_model.h"
#include "host/nic/rtl8139/rtl8139_offload.h"
#include "host/nic/rtl8139/rtl8139_regs.h"

namespace host::nic {
namespace {
using namespace rtl;

// Drives the NIC model as a driver would and checks what it leaves in card memory, on the wire and
// on the interrupt line. The fixture gives the model callbacks over one zeroed vector, so the
// descriptors and buffers a test writes are the bytes the model reads and fills. start() resets
// the model and arms a receive ring; a test then calls receive(), or queues frames and writes the
// poll register, and reads the descriptors back. The model works within the call, so results can
// be checked right after it.
constexpr uint32_t kArenaBase = 0x00100000, kArenaBytes = 0x40000;
constexpr uint32_t kRxRing = kArenaBase, kTxRing = kArenaBase + 0x1000;
// The gaps set how far an index may go: receive buffers have 0x1E000 bytes, or 60 slots of 0x800,
// before they reach the transmit buffers, which have 64 slots up to the arena's end.
constexpr uint32_t kRxBuffers = kArenaBase + 0x2000, kTxBuffers = kArenaBase + 0x20000;
constexpr uint32_t kBufferStride = 0x800;
const uint8_t kOwn[6] = {0x02, 0x00, 0x5E, 0x00, 0x53, 0x01};
const uint8_t kPeer[6] = {0x02, 0x00, 0x5E, 0x00, 0x53, 0x02};

class ModelTest : public ::testing::Test {
protected:
    std::vector<uint8_t> mem = std::vector<uint8_t>(kArenaBytes, 0);
    std::vector<std::vector<uint8_t>> wire;
    bool irq = false;
    int systemErrors = 0;
    // Both DMA callbacks test the range first; the comma expression then copies and yields true. A
    // refused access returns false and copies nothing, which is how a test provokes a bus error.
    Rtl8139Model model{RtlBus{
        [this](uint32_t a, void* to, size_t n) { return inArena(a, n) && (std::memcpy(to, at(a), n), true); },
        [this](uint32_t a, const void* from, size_t n) {
            return inArena(a, n) && (std::memcpy(at(a), from, n), true);
        },
        [this](bool level) { irq = level; },
        [this] { ++systemErrors; },
        [this](const std::vector<std::vector<uint8_t>>& f) { wire.insert(wire.end(), f.begin(), f.end()); },
    }};

    // The sum is taken in 64 bits, so an address near 4 GiB cannot wrap into range. The end is
    // exclusive: 1 byte at 0x13FFFF passes, 2 bytes do not.
    bool inArena(uint32_t a, size_t n) const {
        return a >= kArenaBase && uint64_t(a) + n <= uint64_t(kArenaBase) + kArenaBytes;
    }
    // Does no range check: the callbacks have run inArena() before, and a test must pass an arena
    // address itself.
    uint8_t* at(uint32_t a) { return &mem[a - kArenaBase]; }
    uint32_t word(uint32_t a) {
        uint32_t v;
        std::memcpy(&v, at(a), 4);
        return v;
    }
    void setWord(uint32_t a, uint32_t v) { std::memcpy(at(a), &v, 4); }

    // The driver's start: own address, rings of n descriptors, receiver and transmitter on.
    void start(int rxDescs = 8, uint32_t bufSize = 0x600, uint32_t rxConfig = 0x0E) {
        // Several tests call start() again on the same model, so the reset has to come first to
        // drop the state of the previous round.
        model.write(kChipCmd, 1, kCmdReset);
        for (int i = 0; i < 6; ++i) model.write(kIdr0 + uint32_t(i), 1, kOwn[i]);
        for (int i = 0; i < rxDescs; ++i) armRx(i, rxDescs, bufSize);
        model.write(kRdsar, 4, kRxRing);
        model.write(kTnpds, 4, kTxRing);
        model.write(kChipCmd, 1, kCmdRxEnable | kCmdTxEnable);
        // The test chooses the low filter bits: 0x0F adds bit 0, which lets foreign unicast in,
        // and 0x06 drops bit 3, which refuses broadcast.
        model.write(kRxConfig, 4, 0x6E00 | rxConfig);
        model.write(kRxMaxSize, 2, 0x600);
        model.write(kIntrMask, 2, 0x80EF);
        n = rxDescs;
    }
    // Gives descriptor i to the model with the buffer size in the low bits. The last index also
    // carries the end-of-ring mark, so with count 4 descriptor 3 gets kDescEor.
    void armRx(int i, int count, uint32_t bufSize = 0x600) {
        const uint32_t d = kRxRing + uint32_t(i) * 16;
        setWord(d, kDescOwn | (i == count - 1 ? kDescEor : 0) | bufSize);
        setWord(d + 8, kRxBuffers + uint32_t(i) * kBufferStride);
    }
    uint32_t rxStatus(int i) { return word(kRxRing + uint32_t(i) * 16); }
    uint8_t* rxBuffer(int i) { return at(kRxBuffers + uint32_t(i) * kBufferStride); }

    // A frame to dst from src of the given length, the payload counting up.
    static std::vector<uint8_t> frame(const uint8_t* dst, const uint8_t* src, size_t len,
                                      uint16_t type = 0x0800) {
        // len must be at least 14, as the addresses and the type are written unconditionally.
        std::vector<uint8_t> f(len);
        std::memcpy(f.data(), dst, 6);
        std::memcpy(f.data() + 6, src, 6);
        f[12] = uint8_t(type >> 8);
        f[13] = uint8_t(type);
        for (size_t i = 14; i < len; ++i) f[i] = uint8_t(i);
        return f;
    }
    // Copies the frame into slot i and writes the word with the command bits and length last,
    // after the buffer address it depends on. A frame must fit the 0x800 slot. The two command
    // patterns differ in bit 30 alone.
    void queueTx(int i, const std::vector<uint8_t>& f, bool last = false) {
        const uint32_t buf = kTxBuffers + uint32_t(i) * kBufferStride;
        std::memcpy(at(buf), f.data(), f.size());
        const uint32_t d = kTxRing + uint32_t(i) * 16;
        setWord(d + 8, buf);
        setWord(d, uint32_t(f.size()) | (last ? 0xF0000000u : 0xB0000000u));
    }
    int n = 0;
};

TEST_F(ModelTest, MulticastHashMatchesIndependentVectors) {
    // Big-endian CRC-32 of the address, computed outside this code base (bit-reversed
    // complement of the reflected CRC-32); bits 31-26 are the filter bit.
    struct Case { const char* name; uint8_t mac[6]; uint32_t crc; };
    // The filter bit is crc >> 26: 0x7fa32d9b gives 31, 0xf99baaba 62 and 0xae3c4afc 43. The third
    // and fourth rows both give 14, so distinct groups can share a filter bit.
    const Case cases[] = {
        {"IPv4 all hosts", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 0x7fa32d9bu},
        {"IPv6 all nodes", {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 0xf99baabau},
        {"IPv6 solicited node", {0x33, 0x33, 0xFF, 0x00, 0x00, 0x10}, 0x39ff0797u},
        {"802.1X PAE", {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03}, 0x3a52538eu},
        {"SSDP", {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA}, 0xae3c4afcu},
    };
    for (const Case& c : cases) EXPECT_EQ(rtlMulticastCrc(c.mac), c.crc) << c.name;
}

TEST_F(ModelTest, ReceiveFiltersAndFlags) {
    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t allHosts[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};   // filter bit 31
    const uint8_t ssdp[6] = {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA};       // filter bit 43
    struct Case { const char* name; const uint8_t* dst; uint32_t rxConfig; bool stored; uint32_t flag; };
    const Case cases[] = {
        {"own address", kOwn, 0x0E, true, kRxPhysMatch},
        {"other unicast", kPeer, 0x0E, false, 0},
        {"other unicast, promiscuous", kPeer, 0x0F, true, 0},
        {"broadcast", bcast, 0x0E, true, kRxBcast},
        {"broadcast refused", bcast, 0x06, false, 0},
        {"multicast, hash bit set", allHosts, 0x0E, true, kRxMcast},
        {"multicast, hash bit clear", ssdp, 0x0E, false, 0},
    };
    for (const Case& c : cases) {
        start(4, 0x600, c.rxConfig);
        model.write(kMar0, 4, 0x80000000u);   // bit 31 only
        // The SSDP group hashes to bit 43, which is bit 11 of this upper word; with the word zero
        // that frame must be refused.
        model.write(kMar0 + 4, 4, 0);
        model.receive(frame(c.dst, kPeer, 100));
        const uint32_t s = rxStatus(0);
        EXPECT_EQ((s & kDescOwn) == 0, c.stored) << c.name;
        if (!c.stored) continue;
        EXPECT_EQ(s & (kRxBcast | kRxMcast | kRxPhysMatch), c.flag) << c.name;
        EXPECT_EQ(s & (kDescFs | kDescLs), kDescFs | kDescLs) << c.name;
        EXPECT_EQ(s & kDescLenMask, 104u) << c.name;   // frame and FCS
        uint32_t fcs;
        std::memcpy(&fcs, rxBuffer(0) + 100, 4);
        // The stored FCS follows the 100 frame bytes and is recomputed from the buffer, so it has
        // to match the data as stored.
        EXPECT_EQ(fcs, ethernetFcs(rxBuffer(0), 100)) << c.name;
        EXPECT_TRUE(irq) << c.name;
    }
}

TEST_F(ModelTest, ReceiveFaultsAndRingEvents) {
    struct Case {
        const char* name;
        RtlFaults faults;
        size_t length;
        uint32_t flag;        // in descriptor 0 (or 1 when skipped)
        uint16_t interrupt;
        uint32_t lengthField;
    };
    RtlFaults crc, align, oversize;
    crc.crc_errors = 1;
    align.alignment_errors = 1;
    oversize.oversize = 1;
    // Lengths include the 4-byte FCS. The oversize fault stretches the 100-byte frame to 1519,
    // giving 1523; it still counts as a good receive, and both long cases stay below the 0x600
    // (1536) maximum set by start().
    const Case cases[] = {
        {"CRC error", crc, 100, kRxCrcErr, kIntRxErr, 104},
        {"alignment error", align, 100, kRxAlignErr, kIntRxErr, 104},
        {"stretched to 1519 bytes", oversize, 100, 0, kIntRxOk, 1523},
        {"1518 bytes", RtlFaults{}, 1518, 0, kIntRxOk, 1522},
    };
    for (const Case& c : cases) {
        start();
        model.armFaults(c.faults);
        model.receive(frame(kOwn, kPeer, c.length));
        EXPECT_EQ(rxStatus(0) & (kRxCrcErr | kRxAlignErr), c.flag) << c.name;
        EXPECT_EQ(rxStatus(0) & kDescLenMask, c.lengthField) << c.name;
        EXPECT_EQ(model.read(kIntrStatus, 2) & c.interrupt, c.interrupt) << c.name;
    }
}

TEST_F(ModelTest, SkippedDescriptorLeavesOneOwnedBehind) {
    start();
    RtlFaults f;
    f.skip_descriptor = 1;
    model.armFaults(f);
    model.receive(frame(kOwn, kPeer, 64));
    model.receive(frame(kOwn, kPeer, 64));
    // The first frame passes over descriptor 0 and lands in 1; the second carries on at 2 and does
    // not go back, so a driver waiting on 0 sees later descriptors completed first.
    EXPECT_TRUE(rxStatus(0) & kDescOwn);
    EXPECT_FALSE(rxStatus(1) & kDescOwn);
    EXPECT_FALSE(rxStatus(2) & kDescOwn);
}

TEST_F(ModelTest, FullRingCountsMissedAndRaisesNoDescriptor) {
    start(2);
    // Two descriptors take two frames; the third finds none owned by the model and is counted as
    // missed.
    for (int i = 0; i < 3; ++i) model.receive(frame(kOwn, kPeer, 64));
    EXPECT_EQ(model.read(kRxMissed, 4), 1u);
    EXPECT_TRUE(model.read(kIntrStatus, 2) & kIntRxNoDesc);
    model.write(kRxMissed, 4, 0);
    EXPECT_EQ(model.read(kRxMissed, 4), 0u);
    // Acknowledging every pending bit drops the line.
    model.write(kIntrStatus, 2, model.read(kIntrStatus, 2));
    EXPECT_FALSE(irq);
}

TEST_F(ModelTest, FrameLargerThanBufferSpansDescriptorsAndNeverOverruns) {
    start(4, 512);
    rxBuffer(0)[512] = 0xA5;   // guard bytes right behind the first two buffers
    rxBuffer(1)[512] = 0xA5;
    // With the FCS, 1204 bytes go into 512-byte buffers as 512, 512 and 180, so descriptor 0 is
    // first, 1 is in the middle and 2 is last.
    model.receive(frame(kOwn, kPeer, 1200));
    EXPECT_EQ(rxStatus(0) & (kDescFs | kDescLs), kDescFs);
    EXPECT_EQ(rxStatus(0) & kDescLenMask, 512u);
    EXPECT_EQ(rxStatus(2) & (kDescFs | kDescLs), kDescLs);
    // The last descriptor reports the length of the whole frame, not the 180 bytes in its own
    // buffer.
    EXPECT_EQ(rxStatus(2) & kDescLenMask, 1204u);
    EXPECT_EQ(rxBuffer(0)[512], 0xA5);
    EXPECT_EQ(rxBuffer(1)[512], 0xA5);
}

TEST_F(ModelTest, DescriptorOutsideMemoryRaisesSystemErrorUntilReset) {
    start();
    // The descriptor itself can be read; the DMA write of the frame is what inArena() refuses.
    setWord(kRxRing + 8, 0x0FF00000);   // buffer address outside the card's memory
    model.receive(frame(kOwn, kPeer, 64));
    EXPECT_EQ(systemErrors, 1);
    EXPECT_TRUE(model.read(kIntrStatus, 2) & kIntSysErr);
    EXPECT_TRUE(irq);
    model.receive(frame(kOwn, kPeer, 64));   // halted: nothing is touched
    EXPECT_EQ(systemErrors, 1);
    EXPECT_EQ(model.counters().dma_faults, 1u);
    // start() resets the halted model, and armRx() also restores the buffer address overwritten
    // above.
    start();
    model.receive(frame(kOwn, kPeer, 64));
    EXPECT_FALSE(rxStatus(0) & kDescOwn);
}

TEST_F(ModelTest, TransmitWalksRingAndReportsStatus) {
    struct Case { const char* name; RtlFaults faults; uint32_t status; uint16_t interrupt; size_t sent; };
    RtlFaults one, many, excessive;
    one.collisions = 1;
    many.collisions = 1;
    many.collisions_each = 3;
    excessive.excessive_collisions = 1;
    // The collision count is expected in a 4-bit field at kTxCollShift. With excessive collisions
    // the first frame is given up, so one of the two reaches the wire.
    const Case cases[] = {
        {"clean", RtlFaults{}, 0, kIntTxOk, 2},
        {"one collision", one, 1u << kTxCollShift, kIntTxOk, 2},
        {"three collisions", many, 3u << kTxCollShift, kIntTxOk, 2},
        {"excessive collisions", excessive, kTxErrSummary | kTxExcessColl, kIntTxErr, 1},
    };
    for (const Case& c : cases) {
        start();
        wire.clear();
        model.armFaults(c.faults);
        queueTx(0, frame(kPeer, kOwn, 60));
        queueTx(1, frame(kPeer, kOwn, 1514));
        model.write(kTpPoll, 1, kPollNormal);
        EXPECT_EQ(wire.size(), c.sent) << c.name;
        EXPECT_EQ(word(kTxRing) & (kDescOwn | kTxErrSummary | kTxExcessColl | 0xF0000), c.status) << c.name;
        EXPECT_FALSE(word(kTxRing + 16) & kDescOwn) << c.name;
        EXPECT_EQ(model.read(kIntrStatus, 2) & (kIntTxOk | kIntTxErr) & c.interrupt, c.interrupt) << c.name;
        ASSERT_FALSE(wire.empty()) << c.name;
        // The two frames differ in size: 1514 at the end shows that the ring goes on to the second
        // frame even when the first was aborted.
        EXPECT_EQ(wire.back().size(), 1514u) << c.name;
    }
}

TEST_F(ModelTest, LoopbackReturnsFramesAndFailingSelftestCorruptsThem) {
    for (bool fail : {false, true}) {
        start();
        wire.clear();
        model.write(kTxConfig, 4, 0x03060600);
        RtlFaults f;
        f.fail_selftest = fail;
        model.armFaults(f);
        // Addressed to the card itself, so the returned frame passes the receive filter.
        const auto sent = frame(kOwn, kOwn, 1460, 0x8138);
        queueTx(0, sent);
        model.write(kTpPoll, 1, kPollNormal);
        EXPECT_TRUE(wire.empty());
        ASSERT_FALSE(rxStatus(0) & kDescOwn);
        // Compares the 1460 frame bytes without the FCS; they match exactly when the selftest
        // fault is not armed.
        EXPECT_EQ(std::memcmp(rxBuffer(0), sent.data(), sent.size()) == 0, !fail);
    }
}

TEST_F(ModelTest, ResetAndPhyBitsSelfClear) {
    model.write(kChipCmd, 1, kCmdReset);
    // The count bounds the loop, so a bit that never clears fails the test and does not hang it.
    int polls = 0;
    while ((model.read(kChipCmd, 1) & kCmdReset) && polls < 10) ++polls;
    EXPECT_LT(polls, 10);
    model.write(kBmcr, 2, kBmcrReset);
    polls = 0;
    while ((model.read(kBmcr, 2) & kBmcrReset) && polls < 10) ++polls;
    EXPECT_LT(polls, 10);
    EXPECT_EQ(model.read(kTxConfig, 4) & 0x7E000000u, 0x74000000u);
    model.setRevision(0x10000000);
    EXPECT_EQ(model.read(kTxConfig, 4) & 0x7E000000u, 0x10000000u);
}

TEST_F(ModelTest, LinkFollowsCarrierAndNegotiation) {
    start();
    // Clears earlier causes, so the link-change bit checked below comes from setCarrier().
    model.write(kIntrStatus, 2, 0xFFFF);
    EXPECT_FALSE(model.read(kBmsr, 2) & kBmsrLink);
    EXPECT_TRUE(model.read(kMediaStatus, 1) & kMsLinkFail);
    model.setCarrier(true);
    EXPECT_TRUE(model.read(kIntrStatus, 2) & kIntLinkChg);
    EXPECT_TRUE(model.read(kBmsr, 2) & kBmsrLink);
    EXPECT_FALSE(model.read(kMediaStatus, 1) & kMsSpeed10);
    EXPECT_TRUE(model.read(kBmcr, 2) & kBmcrFullDuplex);
    // Advertising 10 Mb/s half duplex only: the link comes up at 10 half.
    model.write(kAnar, 2, 0x0021);
    model.write(kBmcr, 2, kBmcrAnEnable | kBmcrAnRestart);
    EXPECT_TRUE(model.read(kMediaStatus, 1) & kMsSpeed10);
    EXPECT_FALSE(model.read(kBmcr, 2) & kBmcrFullDuplex);
    // Forced 100 Mb/s full duplex.
    model.write(kBmcr, 2, kBmcrSpeed100 | kBmcrFullDuplex);
    EXPECT_FALSE(model.read(kMediaStatus, 1) & kMsSpeed10);
    model.setCarrier(false);
    EXPECT_FALSE(model.read(kBmsr, 2) & kBmsrLink);
}

TEST(RtlChecksum, ReceiveStatusAndTransmitFill) {
    // An IPv4/UDP frame whose checksums the engine fills, then checks.
    std::vector<uint8_t> f(14 + 20 + 8 + 6, 0);
    f[12] = 0x08;
    const uint8_t ip[20] = {0x45, 0, 0, 34, 0, 1, 0, 0, 64, 17, 0, 0, 192, 0, 2, 1, 192, 0, 2, 10};
    std::memcpy(&f[14], ip, 20);
    const uint8_t udp[8] = {0x30, 0x39, 0x00, 0x35, 0, 14, 0, 0};
    std::memcpy(&f[34], udp, 8);
    std::memcpy(&f[42], "hello!", 6);
    // Both the IP header and UDP sums must be filled here: the first check wants no failure bit,
    // and the second relies on a real UDP sum to notice damage.
    txFillChecksums(f.data(), f.size(), true, false, true);
    EXPECT_EQ(rxChecksumStatus(f.data(), f.size()), kRxProtoUdp << kRxProtoShift);
    f[45] ^= 1;   // payload damage: UDP fails, IP header still good
    EXPECT_EQ(rxChecksumStatus(f.data(), f.size()), (kRxProtoUdp << kRxProtoShift) | kRxUdpFail);
    // Byte 22 is offset 8 of the IP header, the TTL, which goes from 64 to 65 and breaks the
    // header sum.
    f[22] ^= 1;   // header damage
    EXPECT_TRUE(rxChecksumStatus(f.data(), f.size()) & kRxIpFail);
    f[12] = 0x86;   // not IPv4: no status
    EXPECT_EQ(rxChecksumStatus(f.data(), f.size()), 0u);
}

}  // namespace
}  // namespace host::nic

namespace host::nic {
namespace {

TEST(RtlLargeSend, CutsTcpFrameIntoValidSegments) {
    // Cuts into 1400, 1400 and 200 bytes, hence the three segments expected.
    const size_t payload = 3000, mss = 1400;
    std::vector<uint8_t> f(14 + 20 + 20 + payload, 0);
    f[12] = 0x08;
    const uint8_t ip[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 6, 0, 0, 192, 0, 2, 10, 192, 0, 2, 1};
    std::memcpy(&f[14], ip, 20);
    const size_t total = 20 + 20 + payload;
    f[16] = uint8_t(total >> 8);
    f[17] = uint8_t(total);
    uint8_t* tcp = &f[34];
    tcp[0] = 0x23, tcp[1] = 0x8C, tcp[3] = 80;
    tcp[4] = 0x00, tcp[5] = 0x00, tcp[6] = 0x10, tcp[7] = 0x00;   // sequence 0x1000
    tcp[12] = 0x50;
    tcp[13] = 0x18;   // ACK, PSH
    // The pattern shifts between pieces: 1400 * 7 leaves 72 modulo 256, so a piece that starts
    // with another piece's data would not match.
    for (size_t i = 0; i < payload; ++i) f[54 + i] = uint8_t(i * 7);
    const auto segs = txSegment(f, mss);
    ASSERT_EQ(segs.size(), 3u);
    std::vector<uint8_t> joined;
    for (size_t k = 0; k < segs.size(); ++k) {
        const auto& s = segs[k];
        EXPECT_EQ(rxChecksumStatus(s.data(), s.size()), kRxProtoTcp << kRxProtoShift) << k;
        const uint32_t seq = uint32_t(s[38]) << 24 | uint32_t(s[39]) << 16 | uint32_t(s[40]) << 8 | s[41];
        // Sequence numbers advance by payload bytes: 0x1000, 0x1578, 0x1AF0.
        EXPECT_EQ(seq, 0x1000u + uint32_t(k * mss)) << k;
        EXPECT_EQ(uint16_t(s[18] << 8 | s[19]), 0x1234 + k) << k;
        EXPECT_EQ((s[47] & 0x08) != 0, k == 2) << "push only on the last piece";
        joined.insert(joined.end(), s.begin() + 54, s.end());
    }
    EXPECT_EQ(joined, std::vector<uint8_t>(f.begin() + 54, f.end()));
}

}  // namespace
}  // namespace host::nic
