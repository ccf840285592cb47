// The IPv6 manager's address table, messages and DHCPv6 decisions, and the dynamic DNS
#include <cstring>
// update messages and retries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipconfig/ipconfig.h"
#include "ipconfig/ddns/tcp_ddns.h"
#include "ipconfig/ipv6/tcp_ipv6.h"

namespace {

using namespace ipv6mgr;

std::vector<uint8_t> a6(uint8_t first, uint8_t last) {
    std::vector<uint8_t> v(16, 0);
    v[0] = first;
    v[1] = first == 0xfe ? 0x80 : 0;
    v[15] = last;
    return v;
}

uint32_t ip(int a, int b, int c, int d) {
    const uint8_t o[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    uint32_t v;
    std::memcpy(&v, o, 4);
    return v;
}

TEST(Ipv6Table, SlotsByAddressAndType) {
    Table t;
    const auto ll = a6(0xfe, 1), sl = a6(0xfd, 2), man = a6(0xfd, 3), dh = a6(0xfd, 4);
    EXPECT_EQ(t.set(ll.data(), 64, kTypeLinkLocal, 1), 0);
    EXPECT_EQ(t.set(sl.data(), 64, kTypeStateless, 0), 1);
    EXPECT_EQ(t.set(sl.data(), 64, kTypeStateless, 1), 1);   // the same address keeps its slot
    EXPECT_EQ(t.set(man.data(), 64, kTypeManual, 0), 2);
    EXPECT_EQ(t.set(dh.data(), 64, kTypeDhcp, 1), 3);
    Entry e{};
    int index = -1;
    EXPECT_EQ(t.matchByType(kTypeStateless, &e, &index), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(t.matchByType(kTypeManual, &e, &index, 3), -1);
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(zeroAddress(e.address));
    // Without a type the manual entry stays; a DHCPv6 entry keeps its slot with state 0.
    EXPECT_EQ(t.remove(man.data(), kTypeFree), -1);
    EXPECT_EQ(t.remove(dh.data(), kTypeDhcp, true), 3);
    EXPECT_EQ(t.slots[3].type, kTypeDhcp);
    EXPECT_EQ(t.slots[3].state, 0);
    EXPECT_EQ(t.remove(sl.data(), kTypeStateless), 1);
    EXPECT_EQ(t.slots[1].type, kTypeFree);
    // Seven slots in all.
    for (uint8_t k = 10; k < 14; ++k) EXPECT_GE(t.set(a6(0xfd, k).data(), 64, kTypeStateless, 1), 0);
    EXPECT_EQ(t.set(a6(0xfd, 20).data(), 64, kTypeStateless, 1), -1);
}

TEST(Ipv6Table, MessagesClearTheScopeOfALinkLocalAddress) {
    Message m{};
    m.type = 1;
    m.subtype = 5;
    auto ll = a6(0xfe, 9);
    ll[2] = 0;
    ll[3] = 3;   // the embedded scope
    std::memcpy(m.address, ll.data(), 16);
    m.prefix = 64;
    m.lifetime = -1;
    std::strcpy(m.ifName, "rtlcp0");
    uint8_t bytes[kMessageBytes];
    encodeMessage(m, bytes);
    const Message back = decodeMessage(bytes);
    EXPECT_EQ(back.type, 1);
    EXPECT_EQ(back.subtype, 5);
    EXPECT_EQ(back.address[3], 0);
    EXPECT_EQ(back.address[15], 9);
    EXPECT_EQ(back.prefix, 64);
    EXPECT_EQ(back.lifetime, -1);
    EXPECT_STREQ(back.ifName, "rtlcp0");
}

TEST(Ipv6Table, DhcpDecisions) {
    struct Case {
        const char* name;
        int subtype;
        uint32_t policy;
        int state;
        int first, second;
    } cases[] = {
        {"M under policy 1, stopped", 2, 1, 0, kDhcpStateful, 0},
        {"M under policy 1, running", 2, 1, 1, kDhcpStop, kDhcpStateful},
        {"M under policy 1, bound", 2, 1, 3, kDhcpStateful, 0},
        {"M under policy 0", 2, 0, 0, 0, 0},
        {"M under policy 2", 2, 2, 0, 0, 0},
        {"O under policy 1, running", 3, 1, 1, kDhcpStop, kDhcpStateless},
        {"O under policy 1, stateless saved", 3, 1, 2, kDhcpStateless, 0},
        {"neither flag", 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const Decision d = moDecision(c.subtype, c.policy, c.state);
        EXPECT_EQ(d.codes[0], c.first) << c.name;
        EXPECT_EQ(d.codes[1], c.second) << c.name;
    }
    EXPECT_EQ(policyDecision(0, 0).codes[1], kDhcpStateful);
    EXPECT_EQ(policyDecision(1, 3).codes[0], kDhcpStop);
    EXPECT_EQ(policyDecision(2, 3).codes[0], kDhcpStateful);
    EXPECT_EQ(policyDecision(2, 1).codes[0], kDhcpStop);
}

TEST(Ddns, ReverseZones) {
    struct Case {
        uint32_t address, mask;
        const char* zone;
    } cases[] = {
        {ip(192, 168, 1, 7), ip(255, 255, 255, 0), "1.168.192.in-addr.arpa"},
        {ip(10, 1, 2, 3), ip(255, 255, 0, 0), "1.10.in-addr.arpa"},
        {ip(10, 0, 5, 9), ip(255, 255, 255, 0), "5.0.10.in-addr.arpa"},
        {ip(10, 77, 0, 2), ip(255, 255, 255, 0), "0.77.10.in-addr.arpa"},
        {ip(10, 1, 2, 3), ip(255, 0, 0, 0), "10.in-addr.arpa"},
    };
    for (const Case& c : cases) EXPECT_EQ(ddns::reverseZone(c.address, c.mask), c.zone);
}

TEST(Ddns, UpdateMessages) {
    ddns::Registration r;
    r.host = "card";
    r.domain = "lab..example.";
    r.address = ip(10, 0, 5, 9);
    r.mask = ip(255, 255, 255, 0);
    const std::vector<uint8_t> a = ddns::forwardUpdate(r, 0x1234);
    const std::vector<uint8_t> head{0x12, 0x34, 0x28, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 12), head);
    const std::vector<uint8_t> zone{3, 'l', 'a', 'b', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 6, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 12, a.begin() + 29), zone);
    const std::vector<uint8_t> rr{4, 'c', 'a', 'r', 'd', 0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 15, 0, 4, 10, 0, 5, 9};
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 29, a.end()), rr);

    const std::vector<uint8_t> p = ddns::reverseUpdate(r, 0x4321);
    // The PTR name is the registered address's, octet by octet, zero included.
    const std::vector<uint8_t> name{1, '9', 1, '5', 1, '0', 2, '1', '0', 7, 'i', 'n', '-', 'a', 'd', 'd', 'r', 4, 'a', 'r', 'p', 'a', 0};
    const std::string text(p.begin(), p.end());
    EXPECT_NE(text.find(std::string(name.begin(), name.end())), std::string::npos);
    // RDLENGTH is the length of the target as written: card.lab.example.
    const std::vector<uint8_t> target{4, 'c', 'a', 'r', 'd', 3, 'l', 'a', 'b', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
    ASSERT_GT(p.size(), target.size() + 2);
    EXPECT_EQ(std::vector<uint8_t>(p.end() - long(target.size()), p.end()), target);
    EXPECT_EQ(p[p.size() - target.size() - 1], target.size());
    EXPECT_EQ(p[p.size() - target.size() - 2], 0);
}

TEST(Ddns, WhenARoundIsSent) {
    ddns::Registration r;
    r.host = "card";
    r.domain = "lab.example";
    r.address = ip(10, 0, 0, 2);
    r.mask = ip(255, 255, 255, 0);
    struct Case {
        const char* name;
        uint32_t enabled, method;
        const char* host;
        const char* domain;
        uint32_t address;
        bool wanted;
    } cases[] = {
        {"manual", 1, TCP_METHOD_MANUAL, "card", "lab.example", r.address, true},
        {"DHCP", 1, TCP_METHOD_DHCP, "card", "lab.example", r.address, true},
        {"switched off", 0, TCP_METHOD_MANUAL, "card", "lab.example", r.address, false},
        {"AutoIP", 1, TCP_METHOD_AUTOIP, "card", "lab.example", r.address, false},
        {"default address", 1, TCP_METHOD_DEFAULT, "card", "lab.example", r.address, false},
        {"empty domain", 1, TCP_METHOD_MANUAL, "card", "", r.address, false},
        {"domain of dots", 1, TCP_METHOD_MANUAL, "card", "..", r.address, false},
        {"no host name", 1, TCP_METHOD_MANUAL, "", "lab.example", r.address, false},
        {"no address", 1, TCP_METHOD_MANUAL, "card", "lab.example", 0, false},
    };
    for (const Case& c : cases) {
        ddns::Registration x = r;
        x.host = c.host;
        x.domain = c.domain;
        x.address = c.address;
        EXPECT_EQ(ddns::roundWanted(c.enabled, x, c.method), c.wanted) << c.name;
    }
}

TEST(Ddns, ThreeTriesAtEachServer) {
    struct Case {
        bool secondary;
        std::vector<int> servers;   // the server of each resend
    } cases[] = {
        {true, {1, 1, 2, 2, 2}},
        {false, {1, 1}},
    };
    for (const Case& c : cases) {
        ddns::Retry r;
        std::vector<int> sent;
        while (ddns::onTimeout(r, c.secondary)) sent.push_back(r.server);
        EXPECT_EQ(sent, c.servers);
        EXPECT_EQ(r.server, 1);
        EXPECT_EQ(r.counter, 0);
    }
}

}  // namespace
