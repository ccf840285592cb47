// The station address key of the LAN port (0x900C0000): the address in use, its rules, and the
// stored administrator password that must follow a change of it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <unistd.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "config/nm/nm.h"
#include "netif/lan/lan_port.h"
#include "services/buildinfo/buildinfo.h"
#include "stack/mux/mux.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "tests/support/test_host.h"

namespace host::detail {
void setTimeScale(uint32_t scale);   // the test host's time scale
}

namespace {

constexpr uint32_t kLaa = 0x900C0000;
constexpr uint32_t kInternalKey = 0x90014011, kWorkingKey = 0x10014013, kEnciphered = 0x90014012;
constexpr uint32_t kPartNumber = 0x18090016;
uint8_t internal[64], work[32], enc[32];
char part[17];

using Mac = std::array<uint8_t, 6>;

class LanPortKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        pNmThrow = [](uint32_t, uint32_t, uint32_t) { return 1; };
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        // The password keys, as the card's secure-store start-up makes them.
        dmCreateStruct(kInternalKey, dmGetDefault, dmSetDefault, nullptr, internal, 64, internal, 1);
        dmCreateStruct(kWorkingKey, dmGetDefault, dmSetDefault, nullptr, work, 32, work, 1);
        dmCreateStruct(kEnciphered, dmGetDefault, dmSetDefault, nullptr, enc, 32, enc, 1);
        dmCreateString(kPartNumber, dmGetDefault, dmSetDefault, nullptr, "Q4417T", 16, part, 1);
        netif::initFpDm();
        ASSERT_EQ(netif::createFpDmStartupObjects(1), 0);
        ASSERT_EQ(netif::createFpDmObjects(1), 0);
        ASSERT_EQ(netif::createFpEnetDmObjects(), 0);
    }
    void TearDown() override {
        const Mac none = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        dmSetStruct(kLaa, none.data(), 6, 0);
    }
    static Mac inUse() {
        Mac m{};
        EXPECT_GE(dmGetStruct(kLaa, m.data(), 6, 0), 0);
        return m;
    }
    static Mac factory() {
        Mac m{};
        EXPECT_EQ(mfginfoGetMacAddr(m.data()), 0);
        return m;
    }
    static std::string password() {
        char out[EPL_PASSWORD_MAX + 1] = {};
        int length = 0;
        return eplPasswordGet(out, &length) < 0 ? "<failed>" : std::string(out);
    }
};

TEST_F(LanPortKeys, TheKeyReadsTheAddressInUseAndTakesOnlyLocalOnes) {
    EXPECT_EQ(inUse(), factory());
    struct Row {
        const char* name;
        Mac value;
        bool accepted;
    };
    const Row rows[] = {
        {"locally administered", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, true},
        {"group address", {0x03, 0x11, 0x22, 0x33, 0x44, 0x55}, false},
        {"universal address", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, false},
        {"none: the factory address again", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Mac before = inUse();
        int rc = dmSetStruct(kLaa, r.value.data(), 6, 0);
        EXPECT_EQ(rc >= 0, r.accepted);
        Mac want = !r.accepted ? before : r.value[0] == 0xFF ? factory() : r.value;
        EXPECT_EQ(inUse(), want);
    }
}

TEST_F(LanPortKeys, ThePasswordFollowsANewAddress) {
    struct Row {
        const char* name;
        bool restartedBefore;   // no working key of this run when the address changes
    };
    for (const Row& r : {Row{"in the run that set it", false}, Row{"after a restart", true}}) {
        SCOPED_TRACE(r.name);
        ASSERT_GE(eplPasswordSet("s3cret", 6), 0);
        if (r.restartedBefore) memset(work, 0, sizeof work);
        const Mac next = {0x02, 0x00, 0x5e, 0x77, 0x66, uint8_t(r.restartedBefore)};
        ASSERT_GE(dmSetStruct(kLaa, next.data(), 6, 0), 0);
        memset(work, 0, sizeof work);   // the next start derives the key from the new address
        EXPECT_EQ(password(), "s3cret");
    }
}

uint32_t word(uint32_t key) {
    uint32_t v = 0xDEAD;
    EXPECT_GE(dmGetUint32(key, &v, 0), 0) << std::hex << key;
    return v;
}

// A driver record installed as the loaded driver's, taken out again at the end.
struct InstalledDriver {
    netif::LanPortDriver record;
    std::atomic<int> restarts{0};
    explicit InstalledDriver(int index = netif::kDriverRtl) : index(index) {
        netif::installedDriverIndex = index;
        record.owner = this;
        record.restart = [](void* owner) { ++static_cast<InstalledDriver*>(owner)->restarts; };
        netif::lanPortInstallDriver(index, &record);
    }
    ~InstalledDriver() {
        netif::lanPortInstallDriver(index, nullptr);
        netif::installedDriverIndex = 0;
    }
    int index;
};

TEST_F(LanPortKeys, TheKeysReadTheLoadedDriversRecord) {
    // Without a driver the placeholder answers: zeros, and writes that go nowhere harmful.
    EXPECT_EQ(word(cKeyLanNetworkType), 3u);
    EXPECT_EQ(word(cKeyLanMacState), 0u);
    EXPECT_EQ(word(cKeyLanPhyPart), 0u);
    // The restart count is created with 34, which leaves it at 0.
    EXPECT_EQ(word(cKeyLanChanged), 0u);

    InstalledDriver d(netif::kDriverUmac);
    ASSERT_GE(dmSetUint32(cKeyLanMacState, netif::kMacLinkDown, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyLanWarningCode, netif::kWarningLinkLost, 0), 0);
    EXPECT_EQ(d.record.macState.load(), netif::kMacLinkDown);
    EXPECT_EQ(d.record.warning.load(), netif::kWarningLinkLost);
    d.record.mauType = 16;
    d.record.portConfig = 13;
    d.record.jackType = netif::kJackRj45;
    d.record.autoNegStatus = netif::kAutoNegEnabled;
    EXPECT_EQ(word(cKeyLanMauType), 16u);
    EXPECT_EQ(word(cKeyLanLinkModeCurrent), 13u);
    EXPECT_EQ(word(cKeyLanJackType), 2u);
    EXPECT_EQ(word(cKeyLanAutoNegStatus), 1u);
    for (auto [part, key] : {std::pair{0x1Eu, 2u}, {0x21u, 1u}, {0x0Au, 0u}, {0x03u, 0u}}) {
        d.record.phyPart = uint16_t(part);
        EXPECT_EQ(word(cKeyLanPhyPart), key) << "part " << part;
    }

    // Each Ethernet counter key reads its word of the statistics block.
    struct Row {
        uint32_t key;
        netif::StatWord word;
    };
    const Row rows[] = {
        {cKeyLanFcsErrors, netif::kStatCrcErrors},
        {cKeyLanAlignmentErrors, netif::kStatAlignErrors},
        {cKeyLanFrameTooLongs, netif::kStatAlignErrors},
        {cKeyLanExcessCollisions, netif::kStatExcessCollisions},
        {cKeyLanCollisions, netif::kStatCollisions},
        {cKeyLanSingleCollisions, netif::kStatOneCollision},
        {cKeyLanMultipleCollisions, netif::kStatMultiCollision},
        {cKeyLanCollisionsAgain, netif::kStatCollisions},
        {cKeyLanLateCollisions, netif::kStatLateCollisions},
        {cKeyLanDeferrals, netif::kStatExcessCollisions},
        {cKeyLanCarrierSense, netif::kStatLostCarrier},
    };
    for (int w = 0; w < netif::kStatWords; ++w) d.record.stats[w] = 1000 + w;
    for (const Row& r : rows) EXPECT_EQ(word(r.key), 1000u + r.word) << std::hex << r.key;
    EXPECT_EQ(word(cKeyLanSqeTestErrors), 0u);
    EXPECT_EQ(word(cKeyLanDribbleBits), 0u);

    // Any value but 34 counts one restart.
    ASSERT_GE(dmSetUint32(cKeyLanChanged, 7, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyLanChanged, 34, 0), 0);
    EXPECT_EQ(word(cKeyLanChanged), 1u);
}

TEST_F(LanPortKeys, TheLinkSettingSetsTheThreeSwitches) {
    struct Row {
        uint32_t setting;
        bool accepted;
        uint32_t stored, autoNeg, speed, duplex;
    };
    const Row rows[] = {
        {2, true, 2, 0, 0, 0}, {3, true, 3, 0, 0, 1}, {4, true, 4, 0, 1, 0},
        {5, true, 5, 0, 1, 1}, {1, true, 1, 1, 1, 0},
        {0, false, 1, 1, 1, 0}, {6, false, 1, 1, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.setting);
        EXPECT_EQ(dmSetUint32(cKeyLanLinkModeConfigured, r.setting, 0) >= 0, r.accepted);
        EXPECT_EQ(word(cKeyLanLinkModeConfigured), r.stored);
        EXPECT_EQ(word(cKeyLanAutoNeg), r.autoNeg);
        EXPECT_EQ(word(cKeyLanSpeed), r.speed);
        EXPECT_EQ(word(cKeyLanDuplex), r.duplex);
    }
    // A switch takes any value of 2 or more as 1.
    ASSERT_GE(dmSetUint32(cKeyLanAutoNeg, 0, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyLanAutoNeg, 7, 0), 0);
    EXPECT_EQ(word(cKeyLanAutoNeg), 1u);
}

bool eventually(const std::function<bool()>& condition, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (condition()) return true;
        taskDelay(1);
        usleep(10000);
    }
    return condition();
}

TEST_F(LanPortKeys, TheLaaRestartWaitsOrComesAtTheFourthRequest) {
    // Thirty rounds of a second, scaled down.
    host::detail::setTimeScale(1000);
    {
        InstalledDriver d;
        const uint32_t before = word(cKeyLanChanged);
        fpProcessLAARestart(&d.record);
        EXPECT_TRUE(netif::fpLaaRestartPending());
        ASSERT_TRUE(eventually([&] { return d.restarts.load() == 1; }));
        EXPECT_TRUE(eventually([] { return !netif::fpLaaRestartPending(); }));
        // The delayed restart counts once more than the driver's own restart.
        EXPECT_TRUE(eventually([&] { return word(cKeyLanChanged) == before + 1; }));
        EXPECT_EQ(d.record.restartRequests, 0);
    }
    {
        // Slow enough that four requests come within the wait.
        host::detail::setTimeScale(1);
        InstalledDriver d;
        for (int i = 0; i < 3; ++i) fpProcessLAARestart(&d.record);
        EXPECT_EQ(d.restarts.load(), 0);
        fpProcessLAARestart(&d.record);
        EXPECT_EQ(d.restarts.load(), 1);
        EXPECT_FALSE(netif::fpLaaRestartPending());
        // The waiting task ended without a restart of its own.
        EXPECT_TRUE(eventually([] { return taskNameToId("tLaa") <= 0; }, 3000));
        EXPECT_EQ(d.restarts.load(), 1);
    }
    host::detail::setTimeScale(1);
}

// A driver's END object as a load makes it: name, unit, MIB-II table, multicast list, and an
// ioctl that records what the LAN-port code asks.
struct FakePort {
    END_OBJ end{};
    NET_FUNCS funcs{};
    std::vector<std::pair<uint32_t, uint32_t>> asked;   // command, first word
    static FakePort* self;
    static int ioctl(END_OBJ*, uint32_t cmd, char* data) {
        uint32_t word = 0;
        if (cmd == 0xC004690D) {
            // The statistics block: word i holds 500 + i.
            auto* block = reinterpret_cast<uint32_t*>(data);
            for (int i = 0; i < netif::kStatWords; ++i) block[i] = 500 + i;
        } else if (data) {
            std::memcpy(&word, data, sizeof word);
        }
        self->asked.emplace_back(cmd, word);
        if (cmd == EIOCDOT1XAUTH && onRelease) onRelease();
        return 0;
    }
    // What the driver does when the port is released (its link re-detection).
    static void (*onRelease)();
    FakePort(const char* name, int unit) {
        funcs.ioctl = ioctl;
        endObjInit(&end, this, name, unit, &funcs, "test port");
        const uint8_t mac[6] = {0x02, 0, 0x5e, 1, 2, 3};
        endMib2Init(&end, M2_ifType_ethernet_csmacd, mac, 6, 1500, 0);
    }
};
FakePort* FakePort::self = nullptr;
void (*FakePort::onRelease)() = nullptr;

TEST_F(LanPortKeys, ThePortKeysReadTheLoadedDevices) {
    static FakePort first("zkmac", 1), boot("rtlcp", 0);   // the list keeps them for good
    BOOT_PARAMS params{};
    std::snprintf(params.bootDev, sizeof params.bootDev, "rtlcp");
    netif::addFpCookieListObjs(nullptr, &params);   // ignored
    netif::addFpCookieListObjs(&first.end, &params);
    netif::addFpCookieListObjs(&boot.end, &params);
    // The boot device leads the list; the keys' elements keep the order of adding.
    EXPECT_EQ(netif::getFpCookieListObjs(0), &boot.end);
    EXPECT_EQ(netif::getFpCookieListObjs(1), &first.end);
    EXPECT_EQ(netif::getFpCookieListObjs(2), nullptr);
    void* cookies[3] = {&first, &first, &first};
    netif::initCookieArray(cookies);
    EXPECT_EQ(cookies[0], &boot.end);
    EXPECT_EQ(cookies[2], nullptr);
    EXPECT_EQ(word(cKeyLanPortCount), 2u);

    FakePort::self = &first;
    char name[8] = {};
    ASSERT_GE(dmGetString(cKeyLanDeviceName, name, sizeof name, 0), 0);
    EXPECT_STREQ(name, "zkmac");
    EXPECT_EQ(word(cKeyLanDeviceUnit), 1u);
    M2_INTERFACETBL& m = first.end.mib2Tbl;
    m.ifInOctets = 1000, m.ifInUcastPkts = 7, m.ifInNUcastPkts = 3, m.ifInErrors = 2;
    m.ifOutOctets = 900, m.ifOutUcastPkts = 5, m.ifOutNUcastPkts = 4, m.ifInDiscards = 1;
    EXPECT_EQ(word(cKeyLanInOctets), 1000u);
    EXPECT_EQ(word(cKeyLanInPkts), 10u);
    EXPECT_EQ(word(cKeyLanInNUcastPkts), 3u);
    EXPECT_EQ(word(cKeyLanInErrors), 2u);
    EXPECT_EQ(word(cKeyLanInDiscards), 1u);
    EXPECT_EQ(word(cKeyLanOutOctets), 900u);
    EXPECT_EQ(word(cKeyLanOutPkts), 9u);
    // Words past the driver's block stay 0; word 38 is the driver's.
    EXPECT_EQ(word(cKeyLanOutUnderruns), 538u);
    EXPECT_EQ(word(cKeyLanInOverruns), 0u);
    EXPECT_EQ(word(cKeyLanInLengthErrors), 0u);

    const char group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x09};
    ASSERT_EQ(etherMultiAdd(&first.end, group), 0);
    EXPECT_EQ(word(cKeyLanMulticastCount), 1u);
    uint8_t list[48] = {};
    ASSERT_GE(dmGetStruct(cKeyLanMulticastList, list, sizeof list, 0), 0);
    EXPECT_EQ(std::memcmp(list, group, 6), 0);

    // The link setting reaches the port of element 0 as its link word; loopback as its byte.
    first.asked.clear();
    ASSERT_GE(dmSetUint32(cKeyLanLinkModeConfigured, 5, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyLanLoopback, 0x101, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyLanLinkModeConfigured, 1, 0), 0);
    using Asked = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(first.asked, (Asked{{0xC0046910, 0x0110}, {0xC004691A, 0x01}, {0xC0046910, 0x1010}}));
}

TEST_F(LanPortKeys, ALinkThatComesUpIsReleased) {
    // 802.1X is not built: state 9 (only EAPOL frames pass) asks the driver to release the port.
    static FakePort port("rtlcp", 0);
    FakePort::self = &port;
    InstalledDriver d;
    netJobRunPending(100);
    port.asked.clear();
    ASSERT_GE(dmSetUint32(cKeyLanMacState, netif::kMacLinkDown, 0), 0);
    // A link that comes up before the load made the END object is released after the load.
    ASSERT_GE(dmSetUint32(cKeyLanMacState, netif::kMacLinkUp, 0), 0);
    netJobRunPending(100);
    EXPECT_TRUE(port.asked.empty());
    d.record.end = &port.end;
    netif::lanPortReleaseIfLinkUp(&d.record);
    netJobRunPending(100);
    using Asked = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(port.asked, (Asked{{EIOCDOT1XAUTH, 0}}));
    // Later link-ups are released from the network task.
    port.asked.clear();
    ASSERT_GE(dmSetUint32(cKeyLanMacState, netif::kMacLinkDown, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyLanMacState, netif::kMacLinkUp, 0), 0);
    EXPECT_TRUE(port.asked.empty());
    netJobRunPending(100);
    EXPECT_EQ(port.asked, (Asked{{EIOCDOT1XAUTH, 0}}));
    d.record.end = nullptr;
}

TEST_F(LanPortKeys, APortReleasedWhileItsLinkUpIsToldStaysOnline) {
    // The network task may serve the release before the driver's write of state 9 has told
    // every subscriber: the driver's state after the write is the release's, online.
    static FakePort port("rtlcp", 0);
    static InstalledDriver* d = nullptr;
    InstalledDriver installed;
    d = &installed;
    installed.record.end = &port.end;
    FakePort::self = &port;
    FakePort::onRelease = [] { netif::lanPortSetMacState(&d->record, netif::kMacOnline); };
    auto* quiet = pNmThrow;
    pNmThrow = [](uint32_t key, uint32_t, uint32_t value) {
        if (key == cKeyLanMacState && value == netif::kMacLinkUp) netJobRunPending(100);
        return 1;
    };
    netJobRunPending(100);
    netif::lanPortSetMacState(&installed.record, netif::kMacLinkDown);
    netif::lanPortSetMacState(&installed.record, netif::kMacLinkUp);
    EXPECT_EQ(installed.record.macState.load(), netif::kMacOnline);
    EXPECT_EQ(word(cKeyLanMacState), netif::kMacOnline);

    // A driver whose record is not installed yet keeps its own state.
    netif::LanPortDriver loading;
    netif::lanPortSetMacState(&loading, netif::kMacLoading);
    EXPECT_EQ(loading.macState.load(), netif::kMacLoading);

    pNmThrow = quiet;
    FakePort::onRelease = nullptr;
    installed.record.end = nullptr;
}

}  // namespace
