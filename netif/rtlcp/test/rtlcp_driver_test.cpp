// The "rtlcp" driver against the RTL8139C+ model on the host's PCI bus, in step mode: the test
// runs the interrupts and the network jobs and plays the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "host/nic/nic_model.h"
#include "host/pci/pci_bus.h"
#include "netif/lan/lan_port_driver.h"
#include "netif/rtlcp/rtl_drv.h"
#include "netif/rtlcp/rtlcp.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "tests/support/test_host.h"

namespace {

using Frame = std::vector<uint8_t>;
const uint8_t kPeer[6] = {0x02, 0x00, 0x5E, 0x00, 0x53, 0x99};

std::vector<Frame> g_received;   // what the driver handed to the stack

void captureReceive(END_OBJ*, M_BLK_ID chain) {
    Frame f(size_t(chain->m_pkthdr.len));
    rtlcp::rtlCopyChain(chain, reinterpret_cast<char*>(f.data()), int(f.size()));
    g_received.push_back(std::move(f));
    netMblkClChainFree(chain);
}

class RtlDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        pNmThrow = [](uint32_t, uint32_t, uint32_t) { return 1; };
        dmInit(0, DM_IMAGE_MAIN);
    }

    void SetUp() override {
        bus = std::make_unique<host::pci::Bus>(host::pci::DmaArena::moduleHeap());
        model = host::nic::makeRtl8139cpModel({});
        ASSERT_TRUE(model);
        ASSERT_GE(bus->attach(model), 0);
        model->setTransmit([this](const host::nic::FrameRef* f, size_t n) {
            for (size_t i = 0; i < n; ++i) sent.emplace_back(f[i].data, f[i].data + f[i].length);
        });
        model->setCarrier(true);
        ASSERT_EQ(mfginfoGetMacAddr(mac), 0);
        g_received.clear();
    }
    void TearDown() override {
        if (end) rtlUnload(drv());
        while (netJobRunPending(1000) > 0) {
        }
        bus.reset();
    }

    // Loads and starts the driver with the interrupt thread serving the self-test, then
    // hands interrupts to the test.
    bool load() {
        char init[32] = "0:";
        end = sysRtlEndLoad(init, nullptr);
        if (!end) return false;
        end->receiveRtn = captureReceive;
        stateAfterLoad = drv()->lan.macState.load();
        if (rtlStart(drv()) != 0) return false;
        bus->setStepMode(true);
        settle();
        stateAfterStart = drv()->lan.macState.load();
        rtlIoctl(drv(), 0xC00469A2u, nullptr);   // the port released: every frame passes
        takeSent();
        return true;
    }
    rtlcp::RtlDrv* drv() { return static_cast<rtlcp::RtlDrv*>(end->devObject.pDevice); }
    // Runs the interrupts and the network jobs until nothing is left.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            const int isr = bus->serviceInterrupts();
            const int jobs = netJobRunPending(1000);
            if (!isr && !jobs) return;
        }
    }
    uint32_t stat(int word) { return drv()->lan.stats[word].load(); }

    Frame frameTo(const uint8_t* dst, const uint8_t* src, size_t len, uint16_t type = 0x0800) {
        Frame f(std::max<size_t>(len, 14), 0);
        std::memcpy(f.data(), dst, 6);
        std::memcpy(f.data() + 6, src, 6);
        f[12] = uint8_t(type >> 8);
        f[13] = uint8_t(type);
        for (size_t i = 14; i < len; ++i) f[i] = uint8_t(i * 3);
        return f;
    }
    // Sends one frame through the driver: rtlSend's result.
    int send(const Frame& f) {
        M_BLK_ID m = netTupleGet(drv()->pool, int(f.size()), M_DONTWAIT, MT_DATA, 1);
        if (!m) return -100;
        std::memcpy(m->m_data, f.data(), f.size());
        m->m_len = int(f.size());
        m->m_pkthdr.len = int(f.size());
        m->m_flags |= M_PKTHDR;
        const int r = rtlSend(drv(), m);
        if (r == END_ERR_BLOCK) netMblkClChainFree(m);   // the caller keeps a blocked chain
        return r;
    }

    // The wire: frames from the client side, and what the card sent.
    void inject(const Frame& f) {
        const host::nic::FrameRef ref{f.data(), f.size()};
        model->receive(&ref, 1);
    }
    std::vector<Frame> takeSent() { return std::exchange(sent, {}); }

    std::unique_ptr<host::pci::Bus> bus;
    std::shared_ptr<host::nic::NicModel> model;
    std::vector<Frame> sent;
    uint8_t mac[6] = {};
    END_OBJ* end = nullptr;
    uint32_t stateAfterLoad = 0, stateAfterStart = 0;
};

TEST_F(RtlDriver, SelftestPassesAndLoadsAndAFailingOneStopsTheLoad) {
    testsupport::TestHost::get().console();
    ASSERT_TRUE(load());
    EXPECT_NE(testsupport::TestHost::get().console().find("Realtek MAC/PHY Selftest OK"),
              std::string::npos);
    EXPECT_STREQ(end->devObject.name, "rtlcp");
    EXPECT_EQ(drv()->chipType, 9);
    // Loaded, then the start's link detection: a link that is up, not yet released.
    EXPECT_EQ(stateAfterLoad, netif::kMacLoaded);
    EXPECT_EQ(stateAfterStart, netif::kMacLinkUp);
    rtlUnload(drv());
    end = nullptr;

    struct Case { const char* name; std::vector<std::string> fault; const char* console; };
    const Case cases[] = {
        {"loopback corrupts frames", {"selftest-fail", "1"}, "(rtlPerformSelftest failure)"},
        {"unknown chip revision", {"revision", "0x10000000"}, "(rtlPerformSelftest failure)"},
    };
    for (const Case& c : cases) {
        bus->setStepMode(false);
        ASSERT_EQ(model->fault(c.fault).rfind("ok", 0), 0u) << c.name;
        char init[32] = "0:";
        EXPECT_EQ(sysRtlEndLoad(init, nullptr), nullptr) << c.name;
        const std::string out = testsupport::TestHost::get().console();
        EXPECT_NE(out.find(c.console), std::string::npos) << c.name;
        EXPECT_NE(out.find("Realtek MAC/PHY Selftest Failed"), std::string::npos) << c.name;
        model->fault({"selftest-fail", "0"});
        model->fault({"revision", "0x74000000"});
    }
}

TEST_F(RtlDriver, NameQueryAndBadLoadStrings) {
    char query[32] = "";
    EXPECT_EQ(sysRtlEndLoad(query, nullptr), nullptr);
    EXPECT_STREQ(query, "rtlcp");
    char unit4[32] = "4:";
    EXPECT_EQ(sysRtlEndLoad(unit4, nullptr), nullptr);
    rtlcp::RtlDrv d;
    EXPECT_NE(rtlcp::rtlInitParse(&d, "0:-1:-1:0:64:0:-1:-1:-1:0:2:0xa0000"), 0) << "no base";
    EXPECT_NE(rtlcp::rtlInitParse(&d, "0:0x1000:0:0:64:0"), 0) << "missing fields";
    ASSERT_EQ(rtlcp::rtlInitParse(&d, "0:0x1000:0:0:64:5:7:-1:-1:0:2:0xa0000"), 0);
    EXPECT_NE(rtlcp::rtlInitMem(&d), 0) << "shared memory given";
}

TEST_F(RtlDriver, ReceiveFiltersCountsAndGating) {
    ASSERT_TRUE(load());
    struct Case {
        const char* name;
        std::vector<std::string> fault;   // empty: none
        size_t length;
        uint16_t type;
        bool authorised;
        bool delivered;
        int counter;   // statistics word that must grow by one, or -1
    };
    const Case cases[] = {
        {"good frame", {}, 100, 0x0800, true, true, netif::kStatRxFrames},
        {"1518 bytes", {}, 1518, 0x0800, true, true, netif::kStatRxFrames},
        {"1519 bytes: length error", {"oversize"}, 100, 0x0800, true, false, netif::kStatLengthErrors},
        {"CRC error", {"crc"}, 100, 0x0800, true, false, netif::kStatCrcErrors},
        {"alignment error", {"align"}, 100, 0x0800, true, false, netif::kStatAlignErrors},
        {"IPv4 while not authorised", {}, 100, 0x0800, false, false, -1},
        {"EAPOL while not authorised", {}, 100, 0x888E, false, true, netif::kStatRxFrames},
    };
    for (const Case& c : cases) {
        rtlIoctl(drv(), c.authorised ? 0xC00469A2u : 0xC00469A6u, nullptr);
        if (!c.fault.empty()) {
            ASSERT_EQ(model->fault(c.fault).rfind("ok", 0), 0u) << c.name;
        }
        g_received.clear();
        const uint32_t before = c.counter >= 0 ? stat(c.counter) : 0;
        const uint32_t frames = stat(netif::kStatRxFrames);
        const Frame f = frameTo(mac, kPeer, c.length, c.type);
        inject(f);
        settle();
        EXPECT_EQ(g_received.size(), c.delivered ? 1u : 0u) << c.name;
        if (c.delivered && !g_received.empty()) {
            EXPECT_EQ(g_received[0], f) << c.name;
        }
        if (c.counter >= 0) {
            EXPECT_EQ(stat(c.counter), before + 1) << c.name;
        }
        if (!c.delivered) {
            EXPECT_EQ(stat(netif::kStatRxFrames), frames) << c.name;
        }
    }
}

TEST_F(RtlDriver, SkippedReceiveDescriptorIsResynchronised) {
    ASSERT_TRUE(load());
    ASSERT_EQ(model->fault({"skip-desc"}), "ok skip-desc");
    const Frame a = frameTo(mac, kPeer, 80), b = frameTo(mac, kPeer, 90);
    inject(a);
    inject(b);
    settle();
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0], a);
    EXPECT_EQ(g_received[1], b);
    // The ring is in step again: a whole ring's worth of frames passes.
    g_received.clear();
    for (int i = 0; i < 100; ++i) {
        inject(frameTo(mac, kPeer, 64));
        settle();
    }
    EXPECT_EQ(g_received.size(), 100u);
}

TEST_F(RtlDriver, TransmitPadsRefusesForeignSourceAndCounts) {
    ASSERT_TRUE(load());
    struct Case { const char* name; const uint8_t* src; size_t length; int result; size_t onWire; };
    const Case cases[] = {
        {"short frame padded", mac, 20, 0, 60},
        {"full frame", mac, 1514, 0, 1514},
        {"foreign source refused", kPeer, 100, -1, 0},
    };
    for (const Case& c : cases) {
        const Frame f = frameTo(kPeer, c.src, c.length);
        EXPECT_EQ(send(f), c.result) << c.name;
        settle();
        const auto sent = takeSent();
        ASSERT_EQ(sent.size(), c.onWire ? 1u : 0u) << c.name;
        if (!c.onWire) continue;
        EXPECT_EQ(sent[0].size(), c.onWire) << c.name;
        EXPECT_EQ(0, std::memcmp(sent[0].data(), f.data(), c.length)) << c.name;
        for (size_t i = c.length; i < sent[0].size(); ++i) EXPECT_EQ(sent[0][i], 0) << c.name;
    }
    EXPECT_EQ(stat(netif::kStatTxUnicast), 2u);
    EXPECT_EQ(stat(netif::kStatTxOctets), 60u + 1514u);
}

TEST_F(RtlDriver, FullTransmitRingBlocksAndRestarts) {
    ASSERT_TRUE(load());
    const Frame f = frameTo(kPeer, mac, 100);
    // Completions are not reclaimed until the network task runs: 63 frames fill the ring.
    for (int i = 0; i < 63; ++i) ASSERT_EQ(send(f), 0) << i;
    EXPECT_EQ(send(f), END_ERR_BLOCK);
    EXPECT_TRUE(drv()->txBlocked.load());
    settle();
    EXPECT_FALSE(drv()->txBlocked.load());
    EXPECT_EQ(send(f), 0);
    settle();
    EXPECT_EQ(takeSent().size(), 64u);
}

TEST_F(RtlDriver, TransmitCollisionsAreCounted) {
    ASSERT_TRUE(load());
    const Frame f = frameTo(kPeer, mac, 100);
    model->fault({"collision", "1"});
    ASSERT_EQ(send(f), 0);
    model->fault({"collision", "3"});
    ASSERT_EQ(send(f), 0);
    model->fault({"excess-collision"});
    ASSERT_EQ(send(f), 0);
    settle();
    EXPECT_EQ(stat(netif::kStatOneCollision), 1u);
    EXPECT_EQ(stat(netif::kStatMultiCollision), 1u);
    EXPECT_EQ(stat(netif::kStatCollisions), 4u);
    EXPECT_EQ(stat(netif::kStatExcessCollisions), 1u);
    EXPECT_EQ(stat(netif::kStatTxErrors), 1u);
    EXPECT_EQ(takeSent().size(), 2u);
}

TEST_F(RtlDriver, MulticastHashMatchesIndependentVectors) {
    // Bits 31-26 of the big-endian CRC-32, computed outside this code base.
    struct Case { const char* name; uint8_t mac[6]; uint32_t crc; };
    const Case cases[] = {
        {"IPv4 all hosts", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 0x7fa32d9bu},
        {"IPv6 all nodes", {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 0xf99baabau},
        {"IPv6 solicited node", {0x33, 0x33, 0xFF, 0x00, 0x00, 0x10}, 0x39ff0797u},
        {"SSDP", {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA}, 0xae3c4afcu},
    };
    for (const Case& c : cases) EXPECT_EQ(rtlcp::rtlEtherCrc(c.mac), c.crc) << c.name;

    ASSERT_TRUE(load());
    uint8_t ssdp[6] = {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA};   // filter bit 0xae3c4afc >> 26 = 43
    ASSERT_EQ(rtlMCastAddrAdd(drv(), reinterpret_cast<char*>(ssdp)), 0);
    EXPECT_EQ(model->read(0, 0x08, 4), 0u);
    EXPECT_EQ(model->read(0, 0x0C, 4), 1u << (43 - 32));
    // The filter passes the group and holds back another.
    inject(frameTo(ssdp, kPeer, 80));
    const uint8_t allHosts[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    inject(frameTo(allHosts, kPeer, 80));
    settle();
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0][5], 0xFA);
}

TEST_F(RtlDriver, LinkStatesAndMau) {
    ASSERT_TRUE(load());
    EXPECT_EQ(drv()->lan.macState.load(), netif::kMacOnline);
    EXPECT_EQ(drv()->lan.mauType.load(), 16);
    EXPECT_EQ(drv()->lan.portConfig.load(), 13u);
    model->setCarrier(false);
    settle();
    EXPECT_EQ(drv()->lan.macState.load(), netif::kMacLinkDown);
    EXPECT_EQ(drv()->lan.warning.load(), netif::kWarningLinkLost);
    EXPECT_EQ(drv()->lan.mauType.load(), 0);
    EXPECT_EQ(drv()->lan.portConfig.load(), 1u);
    model->setCarrier(true);
    settle();
    EXPECT_EQ(drv()->lan.macState.load(), netif::kMacLinkUp);
    EXPECT_EQ(drv()->lan.warning.load(), 0u);
    // A forced 10 Mb/s half-duplex link.
    uint16_t setting = 0;
    rtlIoctl(drv(), 0xC0046910u, &setting);
    EXPECT_EQ(drv()->lan.mauType.load(), 10);
    EXPECT_EQ(drv()->lan.portConfig.load(), 10u);
}

TEST_F(RtlDriver, PciErrorRestartsAndTrafficFlowsAgain) {
    ASSERT_TRUE(load());
    const uint32_t restarts = drv()->lan.lanPortRestarts.load();
    model->fault({"pci-error"});
    bus->setStepMode(false);   // the restart's PHY waits run with live interrupts
    settle();
    bus->setStepMode(true);
    settle();
    rtlIoctl(drv(), 0xC00469A2u, nullptr);
    const Frame f = frameTo(mac, kPeer, 100);
    g_received.clear();
    inject(f);
    settle();
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(drv()->lan.lanPortRestarts.load(), restarts);   // not a LAN-port restart

    // A receive buffer outside the card's memory raises the same error.
    rtlcp::setDescWord(drv()->rxRing, drv()->rxIndex, 2, 0x0FFFFF00u);
    inject(f);
    settle();
    EXPECT_GE(model->counters().rxFrames, 1u);
    rtlIoctl(drv(), 0xC00469A2u, nullptr);
    g_received.clear();
    inject(f);
    settle();
    EXPECT_EQ(g_received.size(), 1u);
}

TEST_F(RtlDriver, LoopbackModeReturnsSentFramesUntilRestart) {
    ASSERT_TRUE(load());
    int on = 1;
    ASSERT_EQ(rtlIoctl(drv(), 0xC004691Au, &on), 0);
    const Frame f = frameTo(mac, mac, 200);
    ASSERT_EQ(send(f), 0);
    settle();
    EXPECT_TRUE(takeSent().empty());
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0], f);
    // Only a restart leaves the loopback; it counts as a LAN-port restart.
    const uint32_t restarts = drv()->lan.lanPortRestarts.load();
    bus->setStepMode(false);
    fpDriverRestartRealtek(drv());
    bus->setStepMode(true);
    settle();
    EXPECT_EQ(drv()->lan.lanPortRestarts.load(), restarts + 1);
    rtlIoctl(drv(), 0xC00469A2u, nullptr);
    g_received.clear();
    ASSERT_EQ(send(f), 0);
    settle();
    EXPECT_EQ(takeSent().size(), 1u);
    EXPECT_TRUE(g_received.empty());
}

TEST_F(RtlDriver, IoctlsAndStatisticsBlock) {
    ASSERT_TRUE(load());
    inject(frameTo(mac, kPeer, 100));
    settle();
    uint32_t block[43] = {};
    ASSERT_EQ(rtlIoctl(drv(), 0xC004690Du, block), 0);
    EXPECT_EQ(block[netif::kStatRxFrames], 1u);
    EXPECT_EQ(block[netif::kStatRxOctets], 100u);
    EXPECT_EQ(block[netif::kStatRxUnicast], 1u);
    uint8_t addr[6] = {};
    ASSERT_EQ(rtlIoctl(drv(), 0x40046907u, addr), 0);
    EXPECT_EQ(0, std::memcmp(addr, mac, 6));
    int hdr = 0;
    EXPECT_EQ(rtlIoctl(drv(), 0x40046912u, &hdr), 0);
    EXPECT_EQ(hdr, 14);
    EXPECT_EQ(rtlIoctl(drv(), 0x40046907u, nullptr), 22);
    EXPECT_EQ(rtlIoctl(drv(), 0x8004690Eu, nullptr), 22);
    EXPECT_EQ(rtlIoctl(drv(), 0x12345678u, nullptr), 22);
    int off = 0;
    EXPECT_EQ(rtlIoctl(drv(), 0xC004691Au, &off), 22);
    M2_INTERFACETBL mib{};
    ASSERT_EQ(rtlIoctl(drv(), 0x40046910u, &mib), 0);
    EXPECT_EQ(mib.ifType, 6);
    EXPECT_EQ(mib.ifMtu, 1500);
    EXPECT_EQ(mib.ifInOctets, 100u);
}

}  // namespace
