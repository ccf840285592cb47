// The MUX hooks on byte buffers: the firewall call point finds the transport header behind
// IPv4 options and behind every IPv6 extension header, later fragments follow their first
// fragment's verdict (and are refused without one), the family check of sockets keeps
// loopback for a disabled IPv4, and capture units keep whole records of what their filter
// takes (checked by its filter).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "stack/mux/bpf_unit.h"
#include "stack/mux/mux_hooks.h"

namespace {

struct Seen {
    int calls = 0, offset = -1, protocol = -1;
    bool pass = true;
} g_seen;

int check(const uint8_t*, int, int offset, int protocol) {
    ++g_seen.calls;
    g_seen.offset = offset;
    g_seen.protocol = protocol;
    return g_seen.pass ? 1 : 0;
}

class Firewall : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = Seen{};
        zjFirewallEnabled.store(1);
        for (int p = MUX_FW_IPV4_IN; p <= MUX_FW_IPV6_OUT; ++p) muxHookFirewallSet(p, check);
    }
    void TearDown() override {
        zjFirewallEnabled.store(0);
        for (int p = MUX_FW_IPV4_IN; p <= MUX_FW_IPV6_OUT; ++p) muxHookFirewallSet(p, nullptr);
    }
};

// An IPv6 packet: the fixed header, then each extension header (next header, 8 bytes), then
// 20 bytes of transport.
std::vector<uint8_t> ipv6(std::vector<std::pair<int, std::vector<uint8_t>>> chain, int upper, uint8_t tag = 1) {
    std::vector<uint8_t> p(40, 0);
    p[0] = 0x60;
    p[8] = tag;   // source address
    p[6] = uint8_t(chain.empty() ? upper : chain[0].first);
    for (size_t i = 0; i < chain.size(); ++i) {
        std::vector<uint8_t> h = chain[i].second;
        h[0] = uint8_t(i + 1 < chain.size() ? chain[i + 1].first : upper);
        p.insert(p.end(), h.begin(), h.end());
    }
    p.resize(p.size() + 20, 0);
    return p;
}

std::vector<uint8_t> fragment(int offset, bool more, uint32_t id) {
    std::vector<uint8_t> h(8, 0);
    h[2] = uint8_t(offset >> 5);
    h[3] = uint8_t((offset << 3) | (more ? 1 : 0));
    std::memcpy(&h[4], &id, 4);
    return h;
}

TEST_F(Firewall, Ipv6ExtensionHeadersAreWalkedToTheTransportHeader) {
    std::vector<uint8_t> options(8, 0);
    auto p = ipv6({{0, options}, {60, options}}, 6);
    EXPECT_EQ(muxFirewallCheck(MUX_FW_IPV6_IN, p.data(), int(p.size())), 1);
    EXPECT_EQ(g_seen.offset, 56);
    EXPECT_EQ(g_seen.protocol, 6);
}

TEST_F(Firewall, LaterFragmentsFollowTheFirst) {
    g_seen.pass = false;
    auto first = ipv6({{44, fragment(0, true, 77)}}, 6);
    EXPECT_EQ(muxFirewallCheck(MUX_FW_IPV6_IN, first.data(), int(first.size())), 0);
    EXPECT_EQ(g_seen.offset, 48);
    EXPECT_EQ(g_seen.protocol, 6);
    auto later = ipv6({{44, fragment(185, false, 77)}}, 6);
    g_seen.pass = true;   // a later fragment is not judged on its own
    EXPECT_EQ(muxFirewallCheck(MUX_FW_IPV6_IN, later.data(), int(later.size())), 0);
    EXPECT_EQ(g_seen.calls, 1);
    // One whose first fragment was never seen is refused; an accepted first lets its rest in.
    auto stray = ipv6({{44, fragment(185, false, 78)}}, 6);
    EXPECT_EQ(muxFirewallCheck(MUX_FW_IPV6_IN, stray.data(), int(stray.size())), 0);
    auto first2 = ipv6({{44, fragment(0, true, 79)}}, 17);
    auto later2 = ipv6({{44, fragment(185, false, 79)}}, 17);
    EXPECT_EQ(muxFirewallCheck(MUX_FW_IPV6_IN, first2.data(), int(first2.size())), 1);
    EXPECT_EQ(muxFirewallCheck(MUX_FW_IPV6_IN, later2.data(), int(later2.size())), 1);
}

TEST_F(Firewall, Ipv4OptionsAndFragments) {
    std::vector<uint8_t> p(24 + 20, 0);
    p[0] = 0x46;   // 24-byte header
    p[9] = 6;
    p[6] = 0x20;   // more fragments, offset 0
    p[4] = 0x12;
    EXPECT_EQ(muxFirewallCheck(MUX_FW_IPV4_IN, p.data(), int(p.size())), 1);
    EXPECT_EQ(g_seen.offset, 24);
    p[6] = 0x00;
    p[7] = 0x10;   // a later fragment of the same datagram
    g_seen.pass = false;
    EXPECT_EQ(muxFirewallCheck(MUX_FW_IPV4_IN, p.data(), int(p.size())), 1);
    EXPECT_EQ(g_seen.calls, 1);
}

TEST(StackState, DisabledFamiliesAndLoopback) {
    const uint32_t lo = htonl(0x7F000001), lan = htonl(0x0A4D0001);
    struct Case {
        int v4, v6, family;
        uint32_t local, foreign, given;
        int hasGiven, expected;
    } cases[] = {
        {1, 1, 2, 0, 0, lan, 1, 0},      {0, 1, 2, 0, 0, lan, 1, 47},  {0, 1, 2, 0, 0, lo, 1, 0},
        {0, 1, 2, lo, lo, 0, 0, 0},      {0, 1, 2, lan, lo, 0, 0, 47}, {0, 1, 2, 0, 0, 0, 0, 0},
        {1, 0, 28, 0, 0, 0, 0, 47},      {1, 0, 2, 0, 0, lan, 1, 0},   {1, 1, 7, 0, 0, 0, 0, 47},
    };
    for (const Case& c : cases) {
        ip4StatusZj.store(uint16_t(c.v4));
        ip6StatusZj.store(uint16_t(c.v6));
        EXPECT_EQ(zjStackStateCheck(c.family, c.local, c.foreign, c.given, c.hasGiven), c.expected)
            << "v4 " << c.v4 << " v6 " << c.v6 << " family " << c.family;
    }
    ip4StatusZj.store(1);
    ip6StatusZj.store(1);
}

TEST(BpfUnit, FiltersAreValidatedAndUnitsClose) {
    BpfUnit* u = bpfUnitOpen(64);
    ASSERT_NE(u, nullptr);
    int wouldBlock = 0;
    char buf[256];
    // Not attached: nothing to read.
    EXPECT_EQ(bpfUnitRead(u, buf, sizeof buf, &wouldBlock), -1);
    BpfInsn* program = nullptr;
    const int n = bpfCompile("arp", &program);
    ASSERT_GT(n, 0);
    EXPECT_EQ(bpfUnitSetFilter(u, program, unsigned(n)), 0);
    bpfProgramFree(program);
    BpfInsn jumpOutside[] = {{0x15, 5, 0, 0x806}};   // a jump past the end
    EXPECT_EQ(bpfUnitSetFilter(u, jumpOutside, 1), -1);
    EXPECT_EQ(bpfUnitClose(u), 0);
    EXPECT_EQ(bpfUnitClose(u), -1);
    EXPECT_EQ(bpfUnitsOpen(), 0);
}

}  // namespace
