// The "zkmac" driver on the integrated-MAC board model in step mode: PHY self-test and load,
// link and MAU per PHY, receive errors, 802.1X gating, ring resynchronisation, the transmit
// ring's back-pressure, the own-source filter, padding, the multicast hash, a PCI error and
// the LAN-port restart.
#include "netif/zkmac/test/zkmac_fixture.h"

namespace {

using namespace zkhw;
using namespace zkmactest;

// Loads the driver on a modelled board and checks it from both ends: frames and faults go in on
// the board side, sends and ioctls on the driver side, and registers, counters and captured frames
// are compared. A typical test boots, authorises the port, injects or sends, calls pump so that
// pending work gets done, and then looks at the results. Ordinary frames need the authorisation,
// and takeSent empties the capture so that a later count covers only the frames of that step. The
// last test needs no board and checks the receive checksum helper alone.
TEST_F(ZkmacDriver, SelfTestFindsEveryPhyAndItsLinkReportsTheMauType) {
    for (const PhyRow& r : kPhys) {
        ASSERT_TRUE(boot(r)) << r.name;
        const std::string console = testsupport::TestHost::get().console();
        EXPECT_NE(console.find(r.banner), std::string::npos) << r.name << console;
        EXPECT_EQ(d_->phy.address, r.address) << r.name;
        EXPECT_EQ(d_->lp.phyPart.load(), r.part) << r.name;
        EXPECT_EQ(d_->lp.macState.load(), netif::kMacLinkUp) << r.name;
        // The partner offers everything: the gigabit-capable part links at 1000 full.
        const bool gig = r.id == 0x50EF && r.part == 10;
        // MAU type 30 goes with 1000 full and 16 with 100 full. The port configuration below is 13
        // in both cases, so it does not tell the two speeds apart.
        EXPECT_EQ(d_->lp.mauType.load(), gig ? 30 : 16) << r.name;
        EXPECT_EQ(d_->lp.portConfig.load(), 13u) << r.name;
        EXPECT_EQ(macReg(kMacCommand), kCmdTx | kCmdRx) << r.name;
        // The mask leaves only speed and duplex, and the gigabit case must show kCfg1000 without
        // kCfg100.
        EXPECT_EQ(macReg(kMacConfig) & (kCfgFullDuplex | kCfg100 | kCfg1000),
                  gig ? kCfgFullDuplex | kCfg1000 : kCfgFullDuplex | kCfg100) << r.name;
        // The test framework calls TearDown once per test, so a loop that boots several times has
        // to call it itself. Clearing end_ keeps the old device pointer out of the next round.
        TearDown();
        end_ = nullptr;
    }
}

TEST_F(ZkmacDriver, FailingSelfTestStopsTheLoad) {
    EXPECT_FALSE(boot(kPhys[0], true));
    // A failed load must leave no device behind, and the console must name both the failing step
    // and the failed load.
    EXPECT_EQ(end_, nullptr);
    const std::string console = testsupport::TestHost::get().console();
    EXPECT_NE(console.find("umacSelftest: Cannot find PHY address!!!"), std::string::npos);
    EXPECT_NE(console.find("UmacEndLoad: Failed to load driver"), std::string::npos);
    // The record is gone: a second load finds no instance in the way.
    board_->fault({"selftest-fail", "0"});
    // A non-empty string asks for a real load, whereas an empty one only asks for the name.
    char init[80] = "1:";
    end_ = sysUmacEndLoad(init, nullptr);
    ASSERT_NE(end_, nullptr);
    // This load bypasses boot(), so d_ is set by hand. The cast relies on the END object lying at
    // the very start of the driver's control structure.
    d_ = reinterpret_cast<zkmac::UmacDrvCtrl*>(end_);
}

TEST_F(ZkmacDriver, NameQueryAndOneInstanceOnly) {
    char name[80] = "";
    // With an empty string the driver writes its name into the buffer and returns null; here null
    // is the normal answer to the query and not a failed load.
    EXPECT_EQ(sysUmacEndLoad(name, nullptr), nullptr);
    EXPECT_STREQ(name, "zkmac");
    ASSERT_TRUE(boot());
    // The string is the same as in a successful load, so the null result comes from the instance
    // that is already running.
    char again[80] = "1:";
    EXPECT_EQ(sysUmacEndLoad(again, nullptr), nullptr) << "one instance only";
}

TEST_F(ZkmacDriver, ReceiveErrorsAreCountedAndDropped) {
    ASSERT_TRUE(boot());
    authorise();
    struct Row {
        const char* name; std::vector<std::string> fault; size_t length; netif::StatWord word;
    };
    // Each row injects a 100-byte frame; the board fault, not the length passed in, makes it
    // arrive damaged.
    const Row rows[] = {
        {"1519 bytes", {"oversize"}, 100, netif::kStatLengthErrors},
        {"CRC", {"crc"}, 100, netif::kStatCrcErrors},
        {"alignment", {"align"}, 100, netif::kStatAlignErrors},
    };
    for (const Row& r : rows) {
        // Counters keep running across the rows, so each row compares with the value just before
        // its own frame.
        const uint32_t before = stat(r.word);
        const uint32_t errors = end_->mib2Tbl.ifInErrors;
        board_->fault(r.fault);
        inject(frame(r.length));
        EXPECT_EQ(stat(r.word), before + 1) << r.name;
        EXPECT_EQ(end_->mib2Tbl.ifInErrors, errors + 1) << r.name;
        EXPECT_TRUE(g_received.empty()) << r.name;
    }
    inject(frame(1518));
    ASSERT_EQ(g_received.size(), 1u) << "1518 bytes without FCS still pass";
    EXPECT_EQ(g_received[0].size(), 1518u);
    // Exactly 1518 octets after three dropped frames and one good one shows that errored frames
    // add nothing to the octet count.
    EXPECT_EQ(end_->mib2Tbl.ifInOctets, 1518u);
    EXPECT_EQ(end_->mib2Tbl.ifInOctets, board_->counters().rxOctets);
}

TEST_F(ZkmacDriver, OnlyEapolPassesUntilThePortIsAuthorised) {
    ASSERT_TRUE(boot());
    ASSERT_EQ(d_->lp.macState.load(), netif::kMacLinkUp);
    inject(frame(64, 0x0800));
    inject(frame(64, 0x888E));
    // Of the two frames only the EAPOL one arrives; byte 12 is the first byte of its EtherType
    // 0x888E.
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0][12], 0x88);
    authorise();
    inject(frame(64, 0x0800));
    EXPECT_EQ(g_received.size(), 2u);
    // This request withdraws the authorisation: the IPv4 frame that passed a moment ago is now
    // dropped and the count stays at 2.
    ASSERT_EQ(end_->pFuncTable->ioctl(end_, 0xC00469A6u, nullptr), 0);
    inject(frame(64, 0x0800));
    EXPECT_EQ(g_received.size(), 2u);
    // Link down: every frame is dropped and counted.
    d_->lp.macState = netif::kMacLinkDown;
    const uint32_t errors = end_->mib2Tbl.ifInErrors;
    // Even EAPOL, which passes on an unauthorised port, is dropped while the link is down, and it
    // counts as an input error.
    inject(frame(64, 0x888E));
    EXPECT_EQ(g_received.size(), 2u);
    EXPECT_EQ(end_->mib2Tbl.ifInErrors, errors + 1);
}

TEST_F(ZkmacDriver, SkippedReceiveDescriptorIsResynchronised) {
    ASSERT_TRUE(boot());
    authorise();
    board_->fault({"skip-desc"});
    // The two lengths differ, so the checks below show that both frames arrived and that they kept
    // their order.
    inject(frame(80));
    inject(frame(81));
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].size(), 80u);
    EXPECT_EQ(g_received[1].size(), 81u);
    // Lengths run from 60 to 99 and then repeat. Together with the first two frames that makes
    // 202, so the driver and the board must stay in step long after the skipped descriptor.
    for (int i = 0; i < 200; ++i) inject(frame(60 + i % 40));
    EXPECT_EQ(g_received.size(), 202u) << "the ring kept going round";
}

TEST_F(ZkmacDriver, FullTransmitRingBlocksAndRestarts) {
    ASSERT_TRUE(boot());
    authorise();
    // Throws away whatever was sent before this point, so that the later count holds only the
    // frames of the loop.
    takeSent();
    // With transmission held, sent frames keep their descriptors and the ring fills up.
    board_->fault({"hold-tx", "1"});
    // The loop also stops at 100 attempts, so a ring that never blocks ends in a failed comparison
    // and not in an endless loop.
    int sent = 0;
    while (sent < 100 && send(outgoing(100)) == 0) ++sent;
    EXPECT_EQ(sent, zkmac::kRingSize - 1) << "one descriptor always stays free";
    // END_ERR_BLOCK tells the caller that the frame was not taken and can be tried again.
    // txBlocked records that a restart is owed, and it clears once pump has freed descriptors.
    EXPECT_EQ(send(outgoing(100)), END_ERR_BLOCK);
    EXPECT_TRUE(d_->txBlocked);
    board_->fault({"hold-tx", "0"});
    pump();
    EXPECT_FALSE(d_->txBlocked);
    EXPECT_EQ(takeSent().size(), size_t(sent));
    EXPECT_EQ(send(outgoing(100)), 0);
    pump();
    // Two sends were refused, the one that ended the loop and the one after it. Neither is
    // counted, so the total is the accepted frames plus the one sent after the restart.
    EXPECT_EQ(stat(netif::kStatTxUnicast), uint32_t(sent + 1));
}

TEST_F(ZkmacDriver, OnlyOwnSourceIsSentAndShortFramesArePadded) {
    ASSERT_TRUE(boot());
    authorise();
    takeSent();
    // Any source address other than the station's own will do; the send is refused with -1 and not
    // with the retry code.
    const uint8_t foreign[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    EXPECT_EQ(send(outgoing(100, foreign)), -1);
    // A chain longer than a cluster is refused before it is copied.
    M_BLK_ID first = netTupleGet(end_->pNetPool, 1000, M_DONTWAIT, MT_DATA, 1);
    M_BLK_ID second = netTupleGet(end_->pNetPool, 1000, M_DONTWAIT, MT_DATA, 1);
    ASSERT_TRUE(first && second);
    // The head carries a valid frame start with the driver's own source address, so the refusal
    // below is due to the length and not to the source filter.
    const Frame head = outgoing(1000);
    std::memcpy(first->m_data, head.data(), head.size());
    first->m_len = second->m_len = 1000;
    first->m_next = second;
    // The packet length states the sum of both blocks, 1000 + 1000 = 2000 bytes, matching the
    // m_len values in the chain.
    first->m_pkthdr.len = 2000;
    first->m_flags |= M_PKTHDR;
    EXPECT_EQ(end_->pFuncTable->send(end_, first), -1);
    EXPECT_EQ(send(outgoing(20)), 0);
    pump();
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // 60 bytes is the smallest Ethernet frame without its 4-byte FCS, so the 20-byte frame gains
    // 40 bytes of padding. Being the only captured frame, it also shows that neither refused frame
    // went out.
    EXPECT_EQ(sent[0].size(), 60u);
    // The padding must be zero, or old contents of the transmit buffer would go out on the wire.
    for (size_t i = 20; i < 60; ++i) ASSERT_EQ(sent[0][i], 0) << i;
    // Octets are counted after padding, 60 and not 20, and the refused frames add none.
    EXPECT_EQ(stat(netif::kStatTxOctets), 60u);
    EXPECT_EQ(end_->mib2Tbl.ifOutOctets, board_->counters().txOctets);
}

TEST_F(ZkmacDriver, MulticastHashMatchesIndependentVectors) {
    ASSERT_TRUE(boot());
    struct Row { uint8_t mac[6]; uint32_t bit; };
    // Bits 31-26 of the big-endian CRC-32, from the reflected CRC-32 of zlib, bit-reversed.
    const Row rows[] = {{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 31},
                        {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 62},
                        {{0x33, 0x33, 0xFF, 0x00, 0x00, 0x10}, 14},
                        {{0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA}, 43}};
    uint64_t expect = 0;
    for (const Row& r : rows) {
        ASSERT_EQ(end_->pFuncTable->mCastAddrAdd(end_, (char*)r.mac), 0);
        // Bits add up over the rows because earlier groups stay joined. Bit 62, for example, is
        // bit 30 of the high register, and bit 14 lies in the low one.
        expect |= uint64_t(1) << r.bit;
        const uint64_t hash = uint64_t(macReg(kMacHashHi)) << 32 | macReg(kMacHashLo);
        EXPECT_EQ(hash, expect) << int(r.bit);
    }
    authorise();
    Frame group = frame(64);
    // The first six bytes are the destination address, so this turns an ordinary frame into one
    // for the third group.
    std::memcpy(group.data(), rows[2].mac, 6);
    inject(group);
    EXPECT_EQ(g_received.size(), 1u);
    // No other row uses bit 14, so removing this group clears the bit and the same frame no longer
    // gets through.
    ASSERT_EQ(end_->pFuncTable->mCastAddrDel(end_, (char*)rows[2].mac), 0);
    inject(group);
    EXPECT_EQ(g_received.size(), 1u) << "filtered once removed";
}

TEST_F(ZkmacDriver, PciErrorRestartsTheDriver) {
    // The first round uses the board's own error fault, the second a real bad address in a
    // descriptor; recovery must look the same for both.
    for (bool descriptor : {false, true}) {
        ASSERT_TRUE(boot());
        authorise();
        if (descriptor) {
            // A receive buffer address just past the card's memory: the MAC's write faults.
            const auto& arena = bus_->arena();
            const uint32_t outside = host::pci::DmaArena::busAddress(arena.base()) +
                                     uint32_t(arena.bytes()) + 0x1000;
            // Word 2 of a receive descriptor is the buffer address, and rxIndex is the descriptor
            // that the next frame uses, so the single inject below is enough to trigger the fault.
            zkmac::descSet(d_->rxRing, d_->rxIndex, 2, outside);
            inject(frame(70));
        } else {
            board_->fault({"pci-error"});
            pump();
        }
        EXPECT_TRUE(g_received.empty());
        EXPECT_EQ(d_->lp.macState.load(), netif::kMacLinkUp) << "link found again after restart";
        // The port is authorised again before ordinary traffic is expected after the restart.
        authorise();
        inject(frame(70));
        EXPECT_EQ(g_received.size(), 1u) << descriptor;
        // Sending is checked as well as receiving, since the restart has to bring back both rings.
        EXPECT_EQ(send(outgoing(70)), 0);
        pump();
        EXPECT_EQ(takeSent().size(), 1u) << descriptor;
        TearDown();
        end_ = nullptr;
    }
}

TEST_F(ZkmacDriver, LinkLossAndRestart) {
    ASSERT_TRUE(boot(kPhys[0]));   // the polled PHY
    authorise();
    board_->setCarrier(false);
    // Changing the carrier does nothing to the driver's state by itself; the polled PHY is read
    // while pump runs.
    pump();
    EXPECT_EQ(d_->lp.macState.load(), netif::kMacLinkDown);
    EXPECT_EQ(d_->lp.warning.load(), netif::kWarningLinkLost);
    // Without a link the MAU type falls back to 0 and the port configuration to 1, so no stale
    // speed remains visible.
    EXPECT_EQ(d_->lp.mauType.load(), 0);
    EXPECT_EQ(d_->lp.portConfig.load(), 1u);
    board_->setCarrier(true);
    pump();
    EXPECT_EQ(d_->lp.macState.load(), netif::kMacLinkUp);
    // The counter is compared with its value here, so restarts made before this point do not
    // matter.
    const uint32_t restarts = d_->lp.lanPortRestarts.load();
    fpDriverRestartUmac(d_);
    pump();
    EXPECT_EQ(d_->lp.lanPortRestarts.load(), restarts + 1);
    EXPECT_EQ(d_->lp.macState.load(), netif::kMacLinkUp);
    authorise();
    inject(frame(90));
    EXPECT_EQ(g_received.size(), 1u);
}

TEST_F(ZkmacDriver, LinkSettingForcesSpeedAndDuplexOrNegotiates) {
    ASSERT_TRUE(boot());
    struct Row { const char* name; uint32_t setting; uint16_t mau; uint32_t port, config; };
    // In the settings 0x0010 selects 100 instead of 10, 0x0100 selects full duplex and 0x1000
    // negotiation, so 0x0110 is 100 full. With negotiation the result comes from the partner:
    // 0x1010 has no duplex bit, yet it ends at full duplex.
    const Row rows[] = {
        {"10 half", 0x0000, 10, 10, 0},
        {"10 full", 0x0100, 11, 11, kCfgFullDuplex},
        {"100 half", 0x0010, 15, 12, kCfg100},
        {"100 full", 0x0110, 16, 13, kCfgFullDuplex | kCfg100},
        {"auto", 0x1010, 16, 13, kCfgFullDuplex | kCfg100},
    };
    // All rows run on one boot, so each setting must also undo the one before: 100 half follows 10
    // full and has to clear the duplex bit.
    for (const Row& r : rows) {
        uint32_t setting = r.setting;
        ASSERT_EQ(end_->pFuncTable->ioctl(end_, EIOCSLINK, (char*)&setting), 0) << r.name;
        pump();
        EXPECT_EQ(d_->lp.mauType.load(), r.mau) << r.name;
        EXPECT_EQ(d_->lp.portConfig.load(), r.port) << r.name;
        // Status 1 stands for a negotiated link and 2 for a forced one.
        EXPECT_EQ(d_->lp.autoNegStatus.load(), (r.setting & 0x1000) ? 1 : 2) << r.name;
        EXPECT_EQ(macReg(kMacConfig) & (kCfgFullDuplex | kCfg100 | kCfg1000), r.config) << r.name;
        EXPECT_EQ(d_->lp.macState.load(), netif::kMacLinkUp) << r.name;
    }
}

TEST_F(ZkmacDriver, IoctlsOfTheIntegratedMac) {
    ASSERT_TRUE(boot());
    uint32_t stats[43];
    EXPECT_EQ(end_->pFuncTable->ioctl(end_, 0xC004690Du, (char*)stats), 0);
    uint8_t phy[26];
    EXPECT_EQ(end_->pFuncTable->ioctl(end_, 0xC004690Fu, (char*)phy), 0);
    uint16_t address;
    // The PHY address is in the first two bytes of the reply; copying it out avoids reading a byte
    // buffer through a wider pointer.
    std::memcpy(&address, phy, 2);
    EXPECT_EQ(address, kPhys[2].address);
    uint32_t zero = 0, one = 1;
    // The same request with 1 succeeds further down, so it is the value 0 that is refused here.
    EXPECT_EQ(end_->pFuncTable->ioctl(end_, 0xC004691Au, (char*)&zero), 22);
    EXPECT_EQ(end_->pFuncTable->ioctl(end_, 0xC0046915u, nullptr), 22);
    EXPECT_EQ(end_->pFuncTable->ioctl(end_, 0xC0046915u, (char*)&one), 0);
    EXPECT_EQ(end_->pFuncTable->ioctl(end_, 0x40046912u, nullptr), -1);
    EXPECT_EQ(end_->pFuncTable->ioctl(end_, 0x12345678u, nullptr), 22);
    // Loopback: what is sent comes back.
    authorise();
    EXPECT_EQ(end_->pFuncTable->ioctl(end_, 0xC004691Au, (char*)&one), 0);
    Frame self = outgoing(80);
    // The frame is addressed to the station itself, so the receive filter accepts it when it comes
    // back.
    std::memcpy(self.data(), d_->stationAddr, 6);
    takeSent();
    EXPECT_EQ(send(self), 0);
    pump();
    // Nothing may reach the wire in loopback; the frame must turn up only on the receive side,
    // unchanged.
    EXPECT_TRUE(takeSent().empty());
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0], self);
}

TEST(ZkmacChecksum, AdjustLeavesTheTransportSegmentSum) {
    // An IPv4/UDP frame with 6 bytes of padding behind the datagram.
    Frame f(14 + 20 + 8 + 4 + 6, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[16] = 0;
    // Total length 32 is 20 header bytes, 8 of UDP and 4 of data, so the datagram ends at offset
    // 46 and bytes 46 to 51 are padding.
    f[17] = 32;   // total length 32
    for (int i = 18; i < 34; ++i) f[size_t(i)] = uint8_t(i * 7);
    for (size_t i = 34; i < 46; ++i) f[i] = uint8_t(i * 13);
    // The padding is non-zero on purpose: if it stayed in the sum, the result would change and the
    // test would notice.
    for (size_t i = 46; i < f.size(); ++i) f[i] = 0xEE;
    // Reference sum in ones' complement over big-endian words: an odd last byte counts as the high
    // half, and carries are folded back until the sum fits 16 bits.
    auto sum = [](const uint8_t* p, size_t n) {
        uint32_t s = 0;
        for (size_t i = 0; i + 1 < n; i += 2) s += uint32_t(p[i]) << 8 | p[i + 1];
        if (n & 1) s += uint32_t(p[n - 1]) << 8;
        while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
        return uint16_t(s);
    };
    const uint16_t all = sum(f.data() + 14, f.size() - 14);
    // The input sum covers the 38 bytes behind the Ethernet header. The result must equal the sum
    // of the 12 bytes from offset 34, with neither the IP header nor the padding in it.
    EXPECT_EQ(zkmac::umacRxChecksumAdjust(f.data(), int(f.size()), all), sum(f.data() + 34, 12));
    Frame arp = f;
    // Turns EtherType 0x0800 into 0x0806, ARP, which has no transport segment, so the result is 0
    // whatever sum is passed in.
    arp[13] = 0x06;
    EXPECT_EQ(zkmac::umacRxChecksumAdjust(arp.data(), int(arp.size()), all), 0);
}

}  // namespace
