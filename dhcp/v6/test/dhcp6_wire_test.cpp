// The DHCPv6 client's wire forms and timing rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dhcp/v6/dhcp6_wire.h"

namespace {

using namespace dhcp6;

// The tests build messages byte by byte with these helpers, feed them to the client's decoder and
// compare the result, and check the timer and address arithmetic against worked tables. An option
// is a two-byte code, a two-byte length and the data, high byte first; options nest by passing one
// option's bytes as part of another's data. A length delta makes the written length lie while the
// data stay the same, which gives malformed messages for the refusal test. One test decodes what
// the encoder wrote instead.
std::vector<uint8_t> opt(uint16_t code, std::vector<uint8_t> data, int lengthDelta = 0) {
    std::vector<uint8_t> v{uint8_t(code >> 8), uint8_t(code)};
    const int len = int(data.size()) + lengthDelta;
    v.push_back(uint8_t(len >> 8));
    v.push_back(uint8_t(len));
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

std::vector<uint8_t> be32(uint32_t x) {
    return {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The body is 12 bytes of IAID, T1 and T2, then an address sub-option with 24 bytes of data. With
// subDelta 1 the sub-option claims 25 while the IA's own length stays right, so the check inside
// the IA has to catch it.
std::vector<uint8_t> iaNa(uint32_t t1, uint32_t t2, uint32_t preferred, uint32_t valid, int subDelta = 0) {
    std::vector<uint8_t> addr(16, 0);
    addr[0] = 0xfd;
    addr[15] = 7;
    return opt(kOptIaNa, cat({be32(2), be32(t1), be32(t2),
                              opt(kOptIaAddr, cat({addr, be32(preferred), be32(valid)}), subDelta)}));
}

// Where the server's times are not used, T2 is 4/5 of the shortest preferred lifetime and at least
// 30, and T1 is 5/8 of T2 rounded down: 3600 gives 2880 and 1800, a T2 of 50 gives 31, a T2 of 30
// gives 18. An unknown lifetime, -1, gives the same times as 1800 would.
TEST(Dhcp6Wire, T1AndT2Rules) {
    struct Case {
        const char* name;
        uint32_t t1, t2;
        int64_t shortest;
        uint32_t wantT1, wantT2;
    } cases[] = {
        {"from the preferred lifetime", 0, 0, 3600, 1800, 2880},
        {"the server's own", 1000, 2000, 3600, 1000, 2000},
        {"T2 below 30 s", 10, 20, 3600, 18, 30},
        {"T2 below T1", 100, 50, 3600, 31, 50},
        {"unknown lifetime", 0, 0, -1, 900, 1440},
        {"infinite lifetime", 0, 0, kInfinite, kInfinite, kInfinite},
        {"no preferred time left", 0, 0, 0, 18, 30},
    };
    for (const Case& c : cases) {
        const Times t = iaTimes(c.t1, c.t2, c.shortest);
        EXPECT_EQ(t.t1, c.wantT1) << c.name;
        EXPECT_EQ(t.t2, c.wantT2) << c.name;
    }
    // T1 above T2 is refused, unless T2 is 0, which leaves that time to the client.
    EXPECT_FALSE(iaAcceptable(100, 50));
    EXPECT_TRUE(iaAcceptable(100, 0));
    EXPECT_TRUE(iaAcceptable(50, 100));
}

TEST(Dhcp6Wire, RetransmissionBounds) {
    struct Case {
        uint8_t type;
        int64_t irt, mrt;
        int mrc;
    } cases[] = {
        {kSolicit, 1000, 120000, 0}, {kInfoRequest, 1000, 120000, 0}, {kRequest, 1000, 30000, 10},
        {kRenew, 10000, 600000, 0},  {kRebind, 10000, 600000, 0},     {kRelease, 1000, 0, 5},
        {kDecline, 1000, 0, 5},
    };
    for (const Case& c : cases) {
        const Rt p = rtFor(c.type);
        EXPECT_EQ(p.irt, c.irt) << int(c.type);
        EXPECT_EQ(p.mrt, c.mrt) << int(c.type);
        EXPECT_EQ(p.mrc, c.mrc) << int(c.type);
        // Every RT stays within its RAND bounds, doubling until the maximum holds it.
        for (int r : {-1000, 0, 1000}) {
            // The last argument sets the random part: -1000 and 1000 are its ends, minus and plus
            // a tenth of the base time.
            int64_t rt = nextRt(p, 0, true, c.type == kSolicit, r);
            EXPECT_GE(rt, p.irt * 9 / 10);
            EXPECT_LE(rt, p.irt * 11 / 10);
            for (int k = 0; k < 20; ++k) {
                const int64_t next = nextRt(p, rt, false, false, r);
                // Once nine tenths of the doubled wait pass the maximum, the floor is nine tenths
                // of that maximum, 108000 for a Solicit. Release and Decline have a maximum of 0,
                // which means no cap, so their waits go on doubling.
                EXPECT_GE(next, p.mrt && 2 * rt * 9 / 10 > p.mrt ? p.mrt * 9 / 10 : 2 * rt * 9 / 10);
                if (p.mrt) EXPECT_LE(next, p.mrt * 11 / 10);
                rt = next;
            }
        }
    }
    // The first Solicit waits more than IRT, never less.
    EXPECT_GT(nextRt(rtFor(kSolicit), 0, true, true, -1000), 1000);
    EXPECT_EQ(nextRt(rtFor(kSolicit), 0, true, true, 1000), 1100);
}

// 70000 and 140000 do not fit in 16 bits; cut to that width they would read back as 4464 and 8928.
// The infinite value and 0 must come through unchanged too.
TEST(Dhcp6Wire, LifetimesAreKeptWhole) {
    struct Case {
        uint32_t preferred, valid;
    } cases[] = {{3600, 7200}, {70000, 140000}, {kInfinite, kInfinite}, {0, 0}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> reply = cat({{kReply, 1, 2, 3}, iaNa(0, 0, c.preferred, c.valid)});
        Message m;
        ASSERT_TRUE(decode(reply.data(), int(reply.size()), m));
        ASSERT_EQ(m.ias.size(), 1u);
        ASSERT_EQ(m.ias[0].leases.size(), 1u);
        EXPECT_EQ(m.ias[0].leases[0].preferred, c.preferred);
        EXPECT_EQ(m.ias[0].leases[0].valid, c.valid);
    }
}

// The refused messages break one length rule each, such as an option claiming one byte more than
// is there, three bytes left where a four-byte option header must stand, or an IA body of 4 bytes
// instead of at least 12.
TEST(Dhcp6Wire, AnOptionRunningPastItsMessageIsRefused) {
    const std::vector<uint8_t> head{kReply, 0, 0, 1};
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        bool accepted;
    } cases[] = {
        {"whole", cat({head, opt(kOptServerId, {1, 2, 3}), iaNa(1, 2, 3, 4)}), true},
        {"option one byte long", cat({head, opt(kOptServerId, {1, 2, 3}, 1)}), false},
        {"option header cut", cat({head, {0, 2, 0}}), false},
        {"sub-option past its IA", cat({head, iaNa(1, 2, 3, 4, 1)}), false},
        {"IA shorter than its head", cat({head, opt(kOptIaNa, {0, 0, 0, 2})}), false},
        {"message of three bytes", {kReply, 0, 0}, false},
        {"DNS list", cat({head, opt(kOptDns, std::vector<uint8_t>(32, 1))}), true},
    };
    for (const Case& c : cases) {
        Message m;
        EXPECT_EQ(decode(c.message.data(), int(c.message.size()), m), c.accepted) << c.name;
    }
}

TEST(Dhcp6Wire, FqdnWireForm) {
    struct Case {
        const char* host;
        const char* domain;
        std::vector<uint8_t> want;   // after the flags byte, up to the NUL
    } cases[] = {
        {"card", "lab.example", {4, 'c', 'a', 'r', 'd', 3, 'l', 'a', 'b', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}},
        {"card", "", {4, 'c', 'a', 'r', 'd', 0}},
        {"", "", {0}},
        {"card", "lab..example.", {4, 'c', 'a', 'r', 'd', 3, 'l', 'a', 'b', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}},
    };
    for (const Case& c : cases) {
        char buffer[300];
        // The filler gives the checks for 0 below their meaning: a byte that fqdnData did not
        // write would read 0x55.
        std::memset(buffer, 0x55, sizeof buffer);
        fqdnData(buffer, c.host, c.domain);
        EXPECT_EQ(buffer[0], 1) << c.host << "." << c.domain;
        EXPECT_EQ(std::vector<uint8_t>(buffer + 1, buffer + 1 + c.want.size()), c.want) << c.host;
        EXPECT_EQ(buffer[1 + c.want.size()], 0);
    }
    // A name longer than the option takes whole labels and ends with the root label.
    std::string longDomain;
    // Ten labels take 41 bytes each on the wire, 410 in all, so the name has to be cut.
    for (int i = 0; i < 10; ++i) longDomain += std::string(40, char('a' + i)) + ".";
    char buffer[300] = {};
    fqdnData(buffer, "card", longDomain.c_str());
    const size_t n = std::strlen(buffer + 1) + 1;   // the wire name with its root label
    EXPECT_LE(1 + n + 1, 291u);
    // Stepping from length byte to length byte lands on the root label at index n only if the last
    // label kept was not cut in the middle.
    size_t at = 1;
    while (buffer[at]) at += 1 + size_t(buffer[at]);
    EXPECT_EQ(at, n);
    // The option's names read back (option 24).
    const std::vector<uint8_t> w = cat({wireName("a.b"), wireName("c")});
    EXPECT_EQ(readNames(w.data(), int(w.size())), (std::vector<std::string>{"a.b", "c"}));
}

TEST(Dhcp6Wire, EncodedSolicitDecodes) {
    Outgoing o;
    o.type = kSolicit;
    o.xid = 0xabcdef;
    o.clientId = {0, 2, 0, 0, 0xfd, 0xe7, 1, 2, 3, 4, 5, 6};
    o.oro = {kOptDns, kOptFqdn};
    Ia na;
    na.iaid = 2;
    o.ias.push_back(na);
    o.fqdn = {1, 1, 'x', 0};
    const std::vector<uint8_t> bytes = encode(o);
    Message m;
    ASSERT_TRUE(decode(bytes.data(), int(bytes.size()), m));
    EXPECT_EQ(m.type, kSolicit);
    EXPECT_EQ(m.xid, 0xabcdefu);
    EXPECT_EQ(m.clientId, o.clientId);
    ASSERT_EQ(m.ias.size(), 1u);
    EXPECT_EQ(m.ias[0].iaid, 2u);
    EXPECT_EQ(m.fqdn, o.fqdn);
}

// The address a delegated prefix gives: prefix, SLA-ID 100 (0x0064) in the next 16 bits, the
// interface ID in the low 64; a prefix longer than 48 leaves no room and forms nothing.
TEST(Dhcp6Wire, AddressFromADelegatedPrefix) {
    const uint8_t ifid[8] = {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
    uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8, 0xab, 0xcd, 0xee, 0xff};   // host bits set on purpose
    // Bits past the prefix length must be cleared before the SLA-ID goes in: at 44 the byte 0xcd
    // becomes 0xc0, and 0x0064, moved up four bits, gives 0x06 and 0x40. At 49 the 16 further bits
    // would end at bit 65, inside the interface ID.
    struct Case {
        int length;
        bool formed;
        std::vector<uint8_t> high;   // the first 8 bytes of the address
    } cases[] = {
        {48, true, {0x20, 0x01, 0x0d, 0xb8, 0xab, 0xcd, 0x00, 0x64}},
        {40, true, {0x20, 0x01, 0x0d, 0xb8, 0xab, 0x00, 0x64, 0x00}},
        {44, true, {0x20, 0x01, 0x0d, 0xb8, 0xab, 0xc0, 0x06, 0x40}},
        {49, false, {}},
        {56, false, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        // The filler shows that a refused length leaves the caller's buffer as it was.
        std::memset(out, 0xaa, sizeof out);
        EXPECT_EQ(prefixAddress(prefix, c.length, 100, ifid, out), c.formed) << c.length;
        if (!c.formed) {
            EXPECT_EQ(out[0], 0xaa) << c.length;
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), c.high) << c.length;
        EXPECT_EQ(std::memcmp(out + 8, ifid, 8), 0) << c.length;
    }
}

}  // namespace
