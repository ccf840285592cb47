// The firewall as the policy makes it: tables built from the policy keys, the rule walk over
// them (address and service templates, both families, first match, default rules, counters),
// the commit check of policy sessions and the high-level rules (fail-safe, bypass switches).
#include <atomic>
#include <cstring>
#include <thread>

#include "netif/policy/firewall.h"
#include "netif/policy/pm_commit.h"
#include "netif/test/pm_fixture.h"
#include "stack/mux/mux_hooks.h"
#include "stack/sockets/sockets.h"

namespace pmtest {
namespace {

fw::Check4 v4(const char* local, const char* remote, int protocol, int localPort, int remotePort) {
    fw::Check4 c;
    vx::inet_pton(vx::AF_INET, local, &c.local);
    vx::inet_pton(vx::AF_INET, remote, &c.remote);
    c.protocol = uint8_t(protocol);
    c.localPort = uint16_t(localPort);
    c.remotePort = uint16_t(remotePort);
    return c;
}

fw::Check6 v6(const char* local, const char* remote, int protocol, int localPort, int remotePort) {
    fw::Check6 c;
    vx::inet_pton(vx::AF_INET6, local, c.local);
    vx::inet_pton(vx::AF_INET6, remote, c.remote);
    c.protocol = uint8_t(protocol);
    c.localPort = uint16_t(localPort);
    c.remotePort = uint16_t(remotePort);
    return c;
}

constexpr const char* kCard4 = "10.77.0.2";
constexpr const char* kCard6 = "fd00:77::2";

class FirewallTest : public PolicyTest {
protected:
    void SetUp() override {
        PolicyTest::SetUp();
        for (int i = 0; i < kHiRules; ++i) ASSERT_EQ(setRecord(nullptr, kKeyHiRules, i, freeRule()), 0);
        zjFirewallDataClearStats();
    }
    void service(int index, const pmService_t& s) { ASSERT_EQ(setService(kKeyPolicyServices, index, s), 0); }
    void addresses(int index, const pmIdTemplate_t& t) {
        ASSERT_EQ(setRecord(nullptr, kKeyUserAddressTemplates, index, t), 0);
    }
    void services(int index, std::initializer_list<int> list) {
        pmServiceTemplate_t t = serviceTemplate(("services " + std::to_string(index)).c_str());
        int k = 0;
        for (int i : list) t.services[k++] = i;
        ASSERT_EQ(setRecord(nullptr, kKeyUserServiceTemplates, index, t), 0);
    }
    void rule(int element, const pmRule_t& r) { ASSERT_EQ(setRecord(nullptr, kKeyUserRules, element, r), 0); }
    fw::Tables build() {
        fw::Tables t;
        fw::buildTables(t);
        return t;
    }
};

// A policy of three user rules over the default rules (drop): HTTPS from the /24 is let in,
// everything else from the /24 is dropped before a later rule that would let DNS through, and
// the /60 of IPv6 is let in whatever the service.
TEST_F(FirewallTest, WalkTakesTheFirstMatchingSlotOverBothFamilies) {
    service(0, server("https", 443));
    service(1, client("dns", 53, 0, 17));
    addresses(0, idTemplate("lan4", 2, "10.77.0.0", "10.77.0.0", "24"));
    pmIdTemplate_t lan6 = idTemplate("lan6", 6, "fd00:77::", "fd00:77::", "60");
    addresses(1, lan6);
    services(0, {0});
    services(1, {1});
    rule(2, userRule(12, 0, 0, 2));
    rule(3, userRule(11, 0, kEmptyIndex, 4));
    rule(4, userRule(10, 0, 1, 2));
    rule(5, userRule(9, 1, kEmptyIndex, 2));
    const fw::Tables t = build();
    struct Case {
        const char* what;
        bool six;
        const char *local, *remote;
        int protocol, localPort, remotePort, verdict;
    } cases[] = {
        {"https in from the /24", false, kCard4, "10.77.0.1", 6, 443, 40000, 1},
        {"https at the /24's last address", false, kCard4, "10.77.0.255", 6, 443, 40000, 1},
        {"print port from the /24: the drop rule first", false, kCard4, "10.77.0.1", 6, 9100, 40000, 0},
        {"dns: dropped before the rule that allows it", false, kCard4, "10.77.0.1", 17, 5000, 53, 0},
        {"https from outside the /24: default rule", false, kCard4, "10.77.1.0", 6, 443, 40000, 0},
        {"loopback as local address", false, "127.0.0.1", "10.99.0.1", 6, 9100, 1, 1},
        {"ipv6 inside the /60", true, kCard6, "fd00:77:0:f::1", 6, 9100, 40000, 1},
        {"ipv6 just past the /60", true, kCard6, "fd00:77:0:10::1", 6, 9100, 40000, 0},
        {"ipv6 loopback", true, "::1", "fd00:99::1", 6, 9100, 1, 1},
    };
    for (const Case& c : cases) {
        const int verdict = c.six ? fw::walk6(t, v6(c.local, c.remote, c.protocol, c.localPort, c.remotePort))
                                  : fw::walk4(t, v4(c.local, c.remote, c.protocol, c.localPort, c.remotePort));
        EXPECT_EQ(verdict, c.verdict) << c.what;
    }
    const fw::Counters n = fw::counters();
    EXPECT_EQ(n.slotPasses[25 - 12], 2u);   // the two https cases
    EXPECT_EQ(n.slotDrops[25 - 11], 2u);
    EXPECT_EQ(n.slotPasses[25 - 9], 1u);
    EXPECT_EQ(n.slotDrops[25 - 2], 2u);     // the first default rule's slot
    EXPECT_EQ(n.slotPasses[25 - 10], 0u);
    uint32_t key = 0;
    EXPECT_EQ(zjFirewallDataGet(0x08540001u, 13, &key), 0);
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(zjFirewallDataGet(0x08540002u, 0, &key), -1);
    EXPECT_EQ(errno, 0x03130015);
}

TEST_F(FirewallTest, NoMatchingSlotDropsIpv4AndPassesIpv6) {
    const fw::Tables empty{};
    EXPECT_EQ(fw::walk4(empty, v4(kCard4, "10.77.0.1", 6, 9100, 1)), 0);
    EXPECT_EQ(fw::walk6(empty, v6(kCard6, "fd00:77::1", 6, 9100, 1)), 1);
    // The default rules alone decide every packet, by their action.
    for (int action : {2, 4}) {
        rule(0, defaultRule(1, action));
        rule(1, defaultRule(2, action));
        const fw::Tables t = build();
        EXPECT_EQ(fw::walk4(t, v4(kCard4, "10.77.0.1", 17, 1, 2)), action == 2 ? 1 : 0);
        EXPECT_EQ(fw::walk6(t, v6(kCard6, "fd00:77::1", 17, 1, 2)), action == 2 ? 1 : 0);
    }
}

TEST_F(FirewallTest, ServiceTemplatesMatchProtocolPortsAndIcmpTypes) {
    pmService_t nd{};
    pmSetService(&nd, 0, "nd", 58, 0, 0, 0, 2, 135, 0, kGiven, 4, 1);
    service(0, nd);
    pmService_t range{};
    pmSetService(&range, 0, "range", 6, 1, 0, 0, 3, 8000, 8010, kGiven, 4, 1);
    service(1, range);
    addresses(0, idTemplate("all6", 7, "::", "::", kAllV6End));
    pmIdTemplate_t all4 = idTemplate("all4", 3, "0.0.0.0", "0.0.0.0", "255.255.255.255");
    addresses(1, all4);
    services(0, {0, 1});
    rule(2, userRule(12, 0, 0, 2));
    rule(3, userRule(11, 1, 0, 2));
    const fw::Tables t = build();
    struct Case {
        const char* what;
        uint8_t type;
        bool six;
        int protocol, localPort, remotePort, verdict;
    } cases[] = {
        {"neighbour solicitation", 135, true, 58, 0, 0, 1},
        {"neighbour advertisement: another type", 136, true, 58, 0, 0, 0},
        {"range start", 0, false, 6, 8000, 1, 1},
        {"range end", 0, false, 6, 8010, 1, 1},
        {"past the range", 0, false, 6, 8011, 1, 0},
        {"udp on a tcp range", 0, false, 17, 8005, 1, 0},
    };
    for (const Case& c : cases) {
        int verdict;
        if (c.six) {
            // The record takes the message type from the packet, for both ports.
            uint8_t packet[48] = {0x60};
            packet[6] = 58;
            vx::inet_pton(vx::AF_INET6, "fd00:77::1", packet + 8);
            vx::inet_pton(vx::AF_INET6, kCard6, packet + 24);
            packet[40] = c.type;
            verdict = fw::walk6(t, fw::record6(packet, sizeof packet, 40, 58, true));
        } else {
            verdict = fw::walk4(t, v4(kCard4, "10.77.0.1", c.protocol, c.localPort, c.remotePort));
        }
        EXPECT_EQ(verdict, c.verdict) << c.what;
    }
}

TEST_F(FirewallTest, AProtectRulePassesWhatItMatches) {
    // The card has no IPsec: a rule that asks for protection passes like allow.
    rule(0, defaultRule(1, 4));
    rule(1, defaultRule(2, 4));
    addresses(0, idTemplate("all4", 3, "0.0.0.0", "0.0.0.0", "255.255.255.255"));
    rule(2, userRule(12, 0, kEmptyIndex, 3));
    const fw::Tables t = build();
    EXPECT_EQ(fw::walk4(t, v4(kCard4, "10.77.0.1", 6, 9100, 1)), 1);
    EXPECT_EQ(fw::walk6(t, v6(kCard6, "fd00:77::1", 6, 9100, 1)), 0) << "the default drop still holds";
}

// The loader swaps the new tables in whole: a check never runs with none in force.
TEST_F(FirewallTest, ReloadKeepsFilteringInForce) {
    ASSERT_EQ(zjFirewallDataInit(), 0);
    ASSERT_EQ(dmSetUint32(kKeyPolicyState, 1, 0), 0);
    ASSERT_EQ(zjFirewallReconfig(), 0);
    EXPECT_EQ(fw::counters().state, uint32_t(fw::kStateLoaded));
    const uint32_t reloads = fw::counters().reloads;
    std::atomic<bool> stop{false};
    std::atomic<int> passed{0}, checks{0};
    std::thread checker([&] {
        const fw::Check4 c = v4(kCard4, "10.77.0.1", 1, 0, 0);
        while (!stop) {
            checks++;
            if (!zjFirewallEnabled.load() || zjFirewallValidateIPv4(&c) != 0) passed++;
        }
    });
    for (int i = 0; i < 20; ++i) zjFirewallReconfig();
    stop = true;
    checker.join();
    EXPECT_GT(checks.load(), 0);
    EXPECT_EQ(passed.load(), 0);
    EXPECT_EQ(fw::counters().reloads, reloads + 20);
    ASSERT_EQ(dmSetUint32(kKeyPolicyState, 0, 0), 0);
    ASSERT_EQ(zjFirewallReconfig(), 0);
    EXPECT_EQ(fw::counters().state, uint32_t(fw::kStateDisabled));
    EXPECT_EQ(zjFirewallEnabled.load(), 0u);
}

// ---- commit check ----

class CommitTest : public FirewallTest {
protected:
    uint32_t check() {
        errno = 0;
        uint32_t status = 0;
        return uint32_t(pmPreCommitPolicy(session.get(), &status));
    }
};

TEST_F(CommitTest, RefusesRulesTheFirewallCouldNotKeepApartOrApply) {
    pmIdTemplate_t a = idTemplate("lan4", 2, "10.77.0.0", "10.77.0.0", "24");
    ASSERT_EQ(setRecord(session.get(), kKeyUserAddressTemplates, 0, a), 0);
    struct Case {
        const char* what;
        int priority, action, otherPriority;
        uint32_t result;
    } cases[] = {
        {"a user rule in the first default rule's slot", 1, 2, 0, 0x90000000u},
        {"a user rule in the second default rule's slot", 2, 4, 0, 0x90000000u},
        {"two user rules of one priority", 7, 2, 7, 0x90000000u},
        {"a rule asking for IPsec protection is kept", 7, 3, 0, 0},
        {"a rule of its own priority", 7, 2, 8, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setRecord(session.get(), kKeyUserRules, 2, userRule(c.priority, 0, kEmptyIndex, c.action)), 0);
        ASSERT_EQ(setRecord(session.get(), kKeyUserRules, 3,
                            c.otherPriority ? userRule(c.otherPriority, 0, kEmptyIndex) : freeRule()),
                  0);
        EXPECT_EQ(check(), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(errno, PM_E_INVALID) << c.what;
        }
    }
}

TEST_F(CommitTest, RefusesTwoTemplatesOfOneName) {
    ASSERT_EQ(setRecord(session.get(), kKeyUserAddressTemplates, 0,
                        idTemplate("office", 2, "10.77.0.0", "10.77.0.0", "24")),
              0);
    EXPECT_EQ(check(), 0u);
    ASSERT_EQ(setRecord(session.get(), kKeyUserAddressTemplates, 1,
                        idTemplate("office", 2, "10.78.0.0", "10.78.0.0", "24")),
              0);
    EXPECT_EQ(check(), 0x80000000u);
    EXPECT_EQ(errno, PM_E_REGISTERED);
}

TEST_F(CommitTest, AModifiedPolicyAsksForAReconfiguration) {
    uint32_t one = 1;
    const uint32_t before = dmGetUint32D(kKeyRestartCount, 0, 0);
    ASSERT_EQ(tmSetValue(session.get(), kKeyPolicyState, &one, 4, 0, 0), TM_OK);
    uint32_t status = 0;
    eConfigMgr manager = 0;
    uint32_t priority = 0, flags = 0, argument = 0;
    pmEventHandle(session.get(), TM_EVENT_COMMIT, &status);
    tmGetReConfig(session.get(), &manager, &priority, &flags, &argument, &status);
    EXPECT_EQ(flags, 0u) << "not marked as modified: no reconfiguration";
    ASSERT_EQ(tmSetValue(session.get(), kKeyStartupApplying, &one, 4, 0, 0), TM_OK);
    pmEventHandle(session.get(), TM_EVENT_COMMIT, &status);
    tmGetReConfig(session.get(), &manager, &priority, &flags, &argument, &status);
    EXPECT_EQ(manager, kPolicyManager);
    EXPECT_EQ(priority, 3u);
    EXPECT_EQ(flags, 4u);
    EXPECT_EQ(dmGetUint32D(kKeyRestartCount, 0, 0), before + 1);
}

// ---- the system manager's commands ----

TEST_F(FirewallTest, CommandsAreAnsweredAndOnlyAStartWithTheReconfigurationFlagReloads) {
    struct Case {
        const char* what;
        uint32_t code, level, flags, answer;
        bool reloads;
    } cases[] = {
        {"first stop", 10, 3, 4, 11, false},
        {"second stop", 20, 3, 4, 21, false},
        {"start of a policy change", 30, 3, 4, 31, true},
        {"start of another change", 30, 3, 1, 31, false},
        {"start at a level the policy leaves alone", 30, 6, 4, 31, false},
        {"unknown command: no answer", 40, 3, 4, 0, false},
    };
    for (const Case& c : cases) {
        uint8_t record[16] = {};
        std::memcpy(record, &c.code, 4);
        std::memcpy(record + 4, &c.level, 4);
        std::memcpy(record + 12, &c.flags, 4);
        const uint32_t before = fw::counters().reloads;
        EXPECT_EQ(pmHandleCommand(record), c.answer) << c.what;
        EXPECT_EQ(fw::counters().reloads, before + (c.reloads ? 1 : 0)) << c.what;
    }
}

// ---- high-level rules ----

TEST_F(FirewallTest, HighLevelRulesFollowTheFailSafeAndBypassSwitches) {
    // A user policy that drops everything.
    uint32_t on = 1, off = 0;
    struct Case {
        const char* what;
        uint32_t failSafe, icmpBypass;
        int protocol, localPort, remotePort, verdict;
    } cases[] = {
        {"https with the fail-safe on", 1, 1, 6, 443, 40000, 1},
        {"https with the fail-safe off", 0, 1, 6, 443, 40000, 0},
        {"another port with the fail-safe on", 1, 1, 6, 80, 40000, 0},
        {"ping with the ICMPv4 bypass on", 0, 1, 1, 0, 0, 1},
        {"ping with the ICMPv4 bypass off", 0, 0, 1, 0, 0, 0},
        {"a DHCP answer to the client", 0, 1, 17, 68, 67, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dmSetUint32(kKeyFailSafe, c.failSafe, 0), 0);
        ASSERT_GE(dmSetStruct(kKeyBypass, c.icmpBypass ? &on : &off, 4, 5), 0);
        ASSERT_EQ(pmUpdateHiLvlRules(), 0);
        const fw::Tables t = build();
        EXPECT_EQ(fw::walk4(t, v4(kCard4, "10.77.0.1", c.protocol, c.localPort, c.remotePort)), c.verdict)
            << c.what;
    }
    ASSERT_EQ(dmSetUint32(kKeyFailSafe, 0, 0), 0);
    ASSERT_GE(dmSetStruct(kKeyBypass, &on, 4, 5), 0);
}

}  // namespace
}  // namespace pmtest
