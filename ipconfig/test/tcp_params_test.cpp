// The TCP/IP parameters: ranges, special keys, precedence, the rules of sessions and commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/dm/dm_store_format.h"
#include "config/sfs/sfs.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "platform/io/io.h"
#include "tests/support/test_host.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/tm_keys.h"
#include "config/keys/cardcfg_keys.h"

namespace {

using tcpmgr::networkOrder;

uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return networkOrder(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d);
}

uint32_t u32(uint32_t key, uint32_t index = 0) {
    uint32_t v = 0xdeadbeef;
    dmGetUint32(key, &v, index);
    return v;
}

uint32_t addr(uint32_t key) {
    uint32_t v = 0xdeadbeef;
    dmGetIpAddr(key, &v, 0);
    return v;
}

uint8_t g_warn4[WARN_RECORD_BYTES], g_warn6[WARN_RECORD_BYTES];

class TcpParams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = [] {
            testsupport::TestHost::get();
            EXPECT_EQ(sfsInit(), 0);   // the persistent keys' store
            dmInit(0, DM_IMAGE_MAIN);
            dmCreateStruct(cKeyStatusWarningsIPv4, dmGetDefault, dmSetDefault, nullptr, g_warn4,
                           sizeof g_warn4, g_warn4, 1);
            dmCreateStruct(cKeyStatusWarningsIPv6, dmGetDefault, dmSetDefault, nullptr, g_warn6,
                           sizeof g_warn6, g_warn6, 1);
            brantle_tmInit();
            EXPECT_EQ(tcpConfigKeyInit(), 0);
            brantle_dataobjattrlibinit();
            tcpTransMgrReg();
            tcpTransMgrRegDataObjects();
            return true;
        }();
        (void)done;
    }
    void SetUp() override {
        for (uint32_t i = 0; i < ATTR_PRECEDENCE_MASKS; ++i)
            dmSetUint32(cKeyTcpPrecedenceMasks, 0, i);
        dmSetIpAddr(pellKeyTcpConfigIP, 0, 0);
        dmSetIpAddr(cKeyTcpSubnetMask, 0, 0);
        dmSetIpAddr(cKeyTcpGateway, 0, 0);
        dmSetUint32(cKeyTcpMethod, TCP_METHOD_NONE, 0);
        dmSetUint32(cKeyTcpFirstConfig, 1, 0);
        dmSetUint32(cKeyTcpConfiguredBy, TCP_METHOD_NONE, 0);
        TmSessionOwner s(TM_CFG_INTERNAL | TM_MODE_READ_WRITE);
        ASSERT_TRUE(s) << "a session of an earlier test is still open";
        dataObjAttrLibClearAll(s.get());
        commitAndApply(s);
    }
    void TearDown() override {
        EXPECT_EQ(u32(pellKeyTMSessionStatus), 0u) << "the test left a writing session open";
    }

public:
    // Commits; a session handed to the system manager is applied and released as it would.
    static uint32_t commitAndApply(TmSessionOwner& s, uint32_t* status = nullptr) {
        uint32_t st = 0;
        tmSession_t raw = s.get();
        const uint32_t rc = s.commit(&st);
        if (rc == TM_OK && st == TM_HANDED_OFF) {
            uint32_t saved = 0;
            tmSaveSessionObjects(raw, &saved);
            tmReleaseSession(raw);
        }
        if (status) *status = st;
        return rc;
    }
};

TEST_F(TcpParams, EveryKeyOfTheTableExistsWithItsElements) {
    EXPECT_EQ(tcpMgrParamsSelfTest(), 0);
    EXPECT_EQ(tcpmgr::paramTable().size(), 87u);
    EXPECT_EQ(u32(cKeyTcpIdleTimeout), 270u);
    EXPECT_EQ(u32(cKeyTcpWindowSize), 32120u);
    EXPECT_EQ(u32(cKeyTcpWindowSizeKept), 32120u);
    EXPECT_EQ(dmNumObjects(cKeyTcpDnsSuffixes), 32);
    char host[33] = {};
    ASSERT_GE(dmGetString(pellKeyTcpConfigSysName, host, sizeof host, 0), 0);
    EXPECT_EQ(std::string(host).rfind("NQX", 0), 0u) << host;
}

struct RangeCase {
    const char* name;
    uint32_t key;
    uint32_t value;
    bool accepted;
};

TEST_F(TcpParams, RangesOfTheTable) {
    const RangeCase cases[] = {
        {"tcp-mss top", 0x8801100d, 2, true},
        {"tcp-mss beyond", 0x8801100d, 3, false},
        {"arbitration zero", 0x88012021, 0, false},
        {"arbitration ten", 0x88012021, 10, true},
        {"idle-timeout 3600", cKeyTcpIdleTimeout, 3600, true},
        {"idle-timeout 3601", cKeyTcpIdleTimeout, 3601, false},
        {"default-ip zero", 0x88012018, 0, false},
        {"on/off two", 0x88011011, 2, false},
        {"ttl-slp 16", cKeyTcpTtlSlp, 16, false},
        {"ttl-slp -2", cKeyTcpTtlSlp, uint32_t(-2), false},
        {"lease any", 0x88011014, 0xfffffffeu, true},
    };
    for (const RangeCase& c : cases) {
        const uint32_t before = u32(c.key);
        const int rc = dmSetUint32(c.key, c.value, 0);
        EXPECT_EQ(rc >= 0, c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(u32(c.key), before) << c.name;
        }
    }
}

struct AddrCase {
    const char* name;
    uint32_t key;
    uint32_t value;
    bool accepted;
};

TEST_F(TcpParams, AddressAndMaskChecks) {
    const AddrCase cases[] = {
        {"zero address", pellKeyTcpConfigIP, 0, true},
        {"host address", pellKeyTcpConfigIP, ip(192, 0, 2, 50), true},
        {"broadcast", pellKeyTcpConfigIP, ip(255, 255, 255, 255), false},
        {"class D", pellKeyTcpConfigIP, ip(224, 0, 0, 1), false},
        {"network of its class", pellKeyTcpConfigIP, ip(192, 0, 2, 0), false},
        {"contiguous mask", cKeyTcpSubnetMask, ip(255, 255, 252, 0), true},
        {"holed mask", cKeyTcpSubnetMask, ip(255, 255, 0, 255), false},
        {"all-ones mask", cKeyTcpSubnetMask, ip(255, 255, 255, 255), false},
    };
    for (const AddrCase& c : cases)
        EXPECT_EQ(dmSetIpAddr(c.key, c.value, 0) >= 0, c.accepted) << c.name;
}

TEST_F(TcpParams, SpecialKeys) {
    // Precedence element 3 written as 0 stores its default mask.
    ASSERT_GE(dmSetUint32(cKeyTcpPrecedenceMasks, 0, 3), 0);
    EXPECT_EQ(u32(cKeyTcpPrecedenceMasks, 3), 0x20000u);
    // "ttl-slp": 0 reads back 4; -1 turns IPv4 multicast off, another value on again.
    ASSERT_GE(dmSetUint32(cKeyTcpTtlSlp, 0, 0), 0);
    EXPECT_EQ(u32(cKeyTcpTtlSlp), 4u);
    ASSERT_GE(dmSetUint32(cKeyTcpTtlSlp, uint32_t(-1), 0), 0);
    EXPECT_EQ(u32(cKeyTcpIpv4Multicast), 0u);
    ASSERT_GE(dmSetUint32(cKeyTcpTtlSlp, 7, 0), 0);
    EXPECT_EQ(u32(cKeyTcpIpv4Multicast), 1u);
    uint8_t buffer[64];
    EXPECT_EQ(tcpMgrGetInitDataObjValue(cKeyTcpIdleTimeout, buffer, sizeof buffer), 0u);
    EXPECT_EQ(tcpMgrGetInitDataObjValue(0x087e0001u, buffer, sizeof buffer), 0x90000005u);
    EXPECT_EQ(tcpMgrGetInitDataObjValue(cKeyTcpDomainName, buffer, 0), 0x900c0000u);
}

struct PrecedenceCase {
    const char* name;
    uint32_t a, b;
    int higher;
};

TEST_F(TcpParams, ConfiguratorPrecedence) {
    const PrecedenceCase cases[] = {
        {"BOOTP over the default address", TM_CFG_BOOTP, TM_CFG_DEFAULT, 1},
        {"BOOTP under TFTP", TM_CFG_BOOTP, TM_CFG_TFTP, 0},
        {"manual over DHCP", TM_CFG_USER, TM_CFG_DHCP, 1},
        {"DHCP and BOOTP share a mask", TM_CFG_DHCP, TM_CFG_BOOTP, 1},
        {"DHCPv6 under DHCP", TM_CFG_DHCPV6, TM_CFG_DHCP, 0},
        {"neither in a mask", TM_CFG_WEB, TM_CFG_SNMP, 1},
    };
    for (const PrecedenceCase& c : cases)
        EXPECT_EQ(tcpMgrIsConfiguratorHigherPrecedence(c.a, c.b), c.higher) << c.name;
}

TEST_F(TcpParams, StoredMethodOfOlderRevisions) {
    const struct {
        uint32_t old, now;
    } cases[] = {{3, 0x8000}, {4, 0x8}, {5, 0x10}, {7, 0x20}, {8, 0x40},
                 {9, 0x4},    {10, 0x80}, {uint32_t(-1), 0}, {6, 1}, {2, 1}};
    for (const auto& c : cases) EXPECT_EQ(tcpMgrUpdateConfiguratorObject(c.old), c.now) << c.old;
}

uint32_t setIn(tmSession_t s, uint32_t key, uint32_t value, uint32_t index = 0) {
    return tmSetValue(s, key, &value, 4, index, index != 0 || key == cKeyTcpPrecedenceMasks);
}

uint32_t inSession(tmSession_t s, uint32_t key, uint32_t index = 0) {
    uint32_t v = 0xdeadbeef;
    tmGetValue(s, key, &v, 4, index, index != 0);
    return v;
}

TEST_F(TcpParams, MethodSetsTheEnables) {
    const struct {
        const char* name;
        uint32_t method, bootp, dhcp, rarp;
    } cases[] = {
        {"BOOTP", TCP_METHOD_BOOTP, 1, 0, 0},
        {"DHCP", TCP_METHOD_DHCP, 0, 1, 0},
        {"RARP", TCP_METHOD_RARP, 0, 0, 1},
        {"manual", TCP_METHOD_MANUAL, 0, 0, 0},
        {"not configured", TCP_METHOD_NONE, 1, 1, 1},
    };
    for (const auto& c : cases) {
        TmSessionOwner s(TM_CFG_TELNET | TM_MODE_READ_WRITE);
        ASSERT_TRUE(s) << c.name;
        ASSERT_EQ(setIn(s.get(), cKeyTcpMethod, c.method), TM_OK) << c.name;
        EXPECT_EQ(inSession(s.get(), cKeyTcpBootpEnable), c.bootp) << c.name;
        EXPECT_EQ(inSession(s.get(), cKeyTcpDhcpEnable), c.dhcp) << c.name;
        EXPECT_EQ(inSession(s.get(), cKeyTcpRarpEnable), c.rarp) << c.name;
    }
}

TEST_F(TcpParams, AddressSetByAManualConfiguratorMakesTheMethodManual) {
    TmSessionOwner s(TM_CFG_WEB | TM_MODE_READ_WRITE);
    ASSERT_TRUE(s);
    ASSERT_EQ(setIn(s.get(), pellKeyTcpConfigIP, ip(192, 0, 2, 50)), TM_OK);
    EXPECT_EQ(inSession(s.get(), cKeyTcpMethod), TCP_METHOD_MANUAL);
    // The method set by the address rule leaves the enables as they are.
    EXPECT_EQ(inSession(s.get(), cKeyTcpDhcpEnable), 1u);
    EXPECT_EQ(inSession(s.get(), cKeyTcpAddrRuleMethod), 0u);
}

TEST_F(TcpParams, NamesTogetherAreBounded) {
    TmSessionOwner s(TM_CFG_TELNET | TM_MODE_READ_WRITE);
    ASSERT_TRUE(s);
    std::string domain(240, 'a');
    ASSERT_EQ(tmSetValue(s.get(), cKeyTcpDomainName, domain.data(), uint32_t(domain.size() + 1),
                         0, 0),
              TM_OK);
    char host[] = "printer-of-the-third-floor";
    EXPECT_EQ(tmSetValue(s.get(), pellKeyTcpConfigSysName, host, sizeof host, 0, 0), 0xa0000018u);
    char shortHost[] = "printer";
    EXPECT_EQ(tmSetValue(s.get(), pellKeyTcpConfigSysName, shortHost, sizeof shortHost, 0, 0), TM_OK);
}

TEST_F(TcpParams, PrecedenceResetInASession) {
    TmSessionOwner s(TM_CFG_TELNET | TM_MODE_READ_WRITE);
    ASSERT_TRUE(s);
    ASSERT_EQ(setIn(s.get(), cKeyTcpPrecedenceMasks, 0x1, 2), TM_OK);
    ASSERT_EQ(setIn(s.get(), cKeyTcpPrecedenceMasks, 0, 0), TM_OK);
    EXPECT_EQ(inSession(s.get(), cKeyTcpPrecedenceMasks, 2), 0x18u);
    EXPECT_EQ(inSession(s.get(), cKeyTcpPrecedenceMasks, 4), 0x20u);
}

struct CommitCase {
    const char* name;
    uint32_t address, mask, gateway;
    bool committed;
    uint32_t status;
};

TEST_F(TcpParams, CommitChecksAddressMaskAndGateway) {
    const CommitCase cases[] = {
        {"plain manual", ip(192, 0, 2, 50), ip(255, 255, 255, 0), ip(192, 0, 2, 1), true, 0},
        {"AutoIP range with /24", ip(169, 254, 3, 4), ip(255, 255, 255, 0), 0, false,
         0xa000000cu},
        {"AutoIP range with /16", ip(169, 254, 3, 4), ip(255, 255, 0, 0), 0, true, 0},
        {"host part zero under the mask is only a warning", ip(10, 1, 0, 0),
         ip(255, 255, 0, 0), 0, true, 0},
    };
    for (const CommitCase& c : cases) {
        TmSessionOwner s(TM_CFG_TELNET | TM_MODE_READ_WRITE);
        ASSERT_TRUE(s) << c.name;
        ASSERT_EQ(setIn(s.get(), pellKeyTcpConfigIP, c.address), TM_OK) << c.name;
        ASSERT_EQ(setIn(s.get(), cKeyTcpSubnetMask, c.mask), TM_OK) << c.name;
        if (c.gateway) {
            ASSERT_EQ(setIn(s.get(), cKeyTcpGateway, c.gateway), TM_OK) << c.name;
        }
        uint32_t st = 0;
        const uint32_t rc = commitAndApply(s, &st);
        EXPECT_EQ(rc == TM_OK, c.committed) << c.name;
        if (!c.committed) {
            EXPECT_EQ(st, c.status) << c.name;
            EXPECT_NE(addr(pellKeyTcpConfigIP), c.address) << c.name;
        }
        dmSetIpAddr(pellKeyTcpConfigIP, 0, 0);
        dmSetIpAddr(cKeyTcpSubnetMask, 0, 0);
    }
}

TEST_F(TcpParams, ManualAddressAsksForAReconfiguration) {
    TmSessionOwner s(TM_CFG_TELNET | TM_MODE_READ_WRITE);
    ASSERT_TRUE(s);
    ASSERT_EQ(setIn(s.get(), pellKeyTcpConfigIP, ip(192, 0, 2, 50)), TM_OK);
    tmSession_t raw = s.get();
    uint32_t st = 0;
    ASSERT_EQ(s.commit(&st), TM_OK);
    EXPECT_EQ(st, TM_HANDED_OFF);
    eConfigMgr manager = 0;
    uint32_t priority = 0, flags = 0;
    tmGetReConfig(raw, &manager, &priority, &flags, nullptr, &st);
    EXPECT_EQ(manager, TCP_CONFIG_MGR);
    EXPECT_EQ(priority, 4u);
    EXPECT_EQ(flags, 2u);
    uint32_t pending = 0;
    tmGetValue(raw, cKeyTcpReconfigPending, &pending, 4, 0, 0);
    EXPECT_EQ(pending, 2u);
    // The system manager's part: apply and let the session go.
    tmSaveSessionObjects(raw, &st);
    tmReleaseSession(raw);
    EXPECT_EQ(addr(pellKeyTcpConfigIP), ip(192, 0, 2, 50));
}

struct AddrRuleCase {
    const char* name;
    uint32_t configurator, newAddress, oldAddress, mask, gateway;
    uint32_t wantMask, wantGateway;
};

TEST_F(TcpParams, AddressChangeRules) {
    const AddrRuleCase cases[] = {
        {"no address, no mask", TM_CFG_DHCP, 0, ip(10, 0, 0, 5), ip(255, 0, 0, 0), 0, 0, 0},
        {"class mask when none given", TM_CFG_USER, ip(172, 16, 1, 2), 0, 0, ip(172, 16, 0, 1),
         ip(255, 255, 0, 0), ip(172, 16, 0, 1)},
        {"automatic: old class mask follows", TM_CFG_DHCP, ip(192, 0, 2, 9), ip(10, 0, 0, 5),
         ip(255, 0, 0, 0), ip(192, 0, 2, 1), ip(255, 255, 255, 0), ip(192, 0, 2, 1)},
        {"manual keeps its mask", TM_CFG_USER, ip(192, 0, 2, 9), ip(10, 0, 0, 5),
         ip(255, 0, 0, 0), ip(192, 0, 2, 1), ip(255, 0, 0, 0), ip(192, 0, 2, 1)},
        {"gateway zero is on-link", TM_CFG_USER, ip(192, 0, 2, 9), 0, ip(255, 255, 255, 0), 0,
         ip(255, 255, 255, 0), ip(192, 0, 2, 9)},
        {"gateway of the old address", TM_CFG_USER, ip(192, 0, 2, 9), ip(192, 0, 2, 8),
         ip(255, 255, 255, 0), ip(192, 0, 2, 8), ip(255, 255, 255, 0), ip(192, 0, 2, 9)},
    };
    for (const AddrRuleCase& c : cases) {
        TmSessionOwner s(c.configurator | TM_MODE_READ_WRITE);
        ASSERT_TRUE(s) << c.name;
        uint32_t mask = c.mask, gateway = c.gateway;
        tcpMgrIpAddrChangeBusinessRules(s.get(), c.newAddress, c.oldAddress, &mask, &gateway);
        EXPECT_EQ(mask, c.wantMask) << c.name;
        EXPECT_EQ(gateway, c.wantGateway) << c.name;
    }
}

// Last: the store is saved once more and the persistence task ends.
TEST_F(TcpParams, ThePasswordNeverReachesTheStoreInTheClear) {
    // The card's identity, which the password's cipher key is made from.
    static uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    static char part[16];
    dmCreateStruct(0x900c0000, dmGetDefault, dmSetDefault, nullptr, mac, 6, mac, 1);
    dmCreateString(0x18090016, dmGetDefault, dmSetDefault, nullptr, "Q4417T", 16, part, 1);
    const char* password = "Adm1n-S3cret";
    ASSERT_GE(dmSetString(pellKeyTcpconfigPasswdAdmin, password, 0), 0) << std::hex << errno;
    char back[17] = {};
    ASSERT_GE(dmGetString(pellKeyTcpconfigPasswdAdmin, back, sizeof back, 0), 0);
    EXPECT_STREQ(back, password);
    dmFileOpsShutdown();
    int fd = vx::open("/sfs/dm", O_RDONLY_FW, 0);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> file(dm::kStoreCapacity + 2);
    size_t got = 0;
    for (int n; got < file.size() && (n = vx::read(fd, file.data() + got, file.size() - got)) > 0;)
        got += size_t(n);
    vx::close(fd);
    file.resize(got);
    std::vector<uint8_t> plain = dm::decodeStoreFile(file, dm::kStoreCapacity);
    ASSERT_FALSE(plain.empty());
    bool complete = false;
    bool seen = false;
    for (const dm::StoredRecord& r : dm::parseStore(plain.data(), plain.size(), 4096, &complete)) {
        if (r.key != pellKeyTcpconfigPasswdAdmin) continue;
        seen = true;
        for (const auto& e : r.elements)
            EXPECT_TRUE(std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(std::string(plain.begin(), plain.end()).find(password), std::string::npos);
}

TEST_F(TcpParams, SpecialKeysReadBackInTheirWords) {
    struct Case {
        uint32_t key;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {cKeyTcpMethod, "auto ip", "Auto IP"},     {cKeyTcpMethod, "BOOTP-ONLY", "BOOTP"},
        {cKeyTcpMethod, "manual", "USER SPECIFIED"}, {cKeyTcpDefaultIp, "DEFAULT_IP", "Default IP"},
        {cKeyTcpDefaultIp, "auto_ip", "Auto IP"},  {cKeyTcpTtlSlp, "-1", "Disabled"},
        {cKeyTcpTtlSlp, "7", "7"},                 {cKeyTcpGateway, "010.001.002.003", "10.1.2.3"},
        {cKeyTcpIdleTimeout, "90", "90"},
    };
    TmSessionOwner s(TM_CFG_TELNET | TM_MODE_READ_WRITE);
    ASSERT_TRUE(s);
    for (const Case& c : cases) {
        ASSERT_EQ(zkUtilSetStrValue(s.get(), c.key, c.text, 0, 0), TM_OK) << c.text;
        char shown[64] = {};
        ASSERT_EQ(zkUtilGetStrValue(s.get(), c.key, shown, sizeof shown, 0), 0u);
        EXPECT_STREQ(shown, c.shown) << c.text;
    }
}

}  // namespace

namespace {

std::string staged(TmSessionOwner& s, uint32_t key) {
    char text[128] = {};
    tmGetValue(s.get(), key, text, sizeof text, 0, 0);
    return text;
}

TEST_F(TcpParams, KeysWithTextFormsOfTheirOwn) {
    TmSessionOwner s(TM_CFG_USER | TM_MODE_READ_WRITE);
    ASSERT_TRUE(s);
    struct Case {
        uint32_t key;
        const char* text;
        uint32_t result, value;
    };
    const Case cases[] = {
        {cKeyTcpTtlSlp, "-1", TM_OK, 0xffffffffu}, {cKeyTcpTtlSlp, "15", TM_OK, 15},
        {cKeyTcpTtlSlp, "16", TM_E_INVALID, 0},     {cKeyTcpTtlSlp, "0", TM_E_INVALID, 0},
        {cKeyTcpTtlSlp, "-2", TM_E_INVALID, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zkUtilSetStrValue(s.get(), c.key, c.text, 4, 0), c.result) << c.text;
        uint32_t v = 0;
        if (c.result == TM_OK && tmReadOk(tmGetValue(s.get(), c.key, &v, 4, 0, 0))) EXPECT_EQ(v, c.value) << c.text;
    }
    // The firmware request: another product's is refused, the running version's changes nothing,
    // another version leaves the server and the file for the TFTP run.
    static char partKey[16] = "X1234A", versionKey[16] = "V.1.0";   // as the card's identity makes them
    dmCreateString(cKeyBrPartNum, dmGetDefault, dmSetDefault, nullptr, partKey, sizeof partKey, partKey, 1);
    dmCreateString(cKeyBrFwRev, dmGetDefault, dmSetDefault, nullptr, versionKey, sizeof versionKey, versionKey, 1);
    char part[64] = {}, version[64] = {};
    ASSERT_GE(dmGetString(cKeyBrPartNum, part, sizeof part, 0), 0);
    ASSERT_GE(dmGetString(cKeyBrFwRev, version, sizeof version, 0), 0);
    const std::string same = std::string("10.77.0.1 ") + version + " " + part + " fw.bin";
    const std::string other = std::string("10.77.0.1 V.99.99 ") + part + " fw.bin";
    const std::string foreign = std::string("10.77.0.1 V.99.99 X0000A fw.bin");
    EXPECT_EQ(zkUtilSetStrValue(s.get(), cKeyTcpTftpUpgrade, foreign.c_str(), 93, 0), TM_E_INVALID);
    EXPECT_EQ(zkUtilSetStrValue(s.get(), cKeyTcpTftpUpgrade, "10.77.0.1 fw.bin", 93, 0), TM_E_INVALID);
    EXPECT_EQ(zkUtilSetStrValue(s.get(), cKeyTcpTftpUpgrade, same.c_str(), 93, 0), TM_OK);
    EXPECT_EQ(staged(s, cKeyTcpTftpUpgrade), "");
    EXPECT_EQ(zkUtilSetStrValue(s.get(), cKeyTcpTftpUpgrade, other.c_str(), 93, 0), TM_OK);
    EXPECT_EQ(staged(s, cKeyTcpTftpUpgrade), "10.77.0.1 fw.bin");
}

}  // namespace
