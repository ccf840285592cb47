// The DHCPv4 decoder (overload, malformed lengths), the T1/T2 corrections, the option lists
// and messages a client sends, and the retransmission waits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dhcp/v4/dhcp_msg.h"

using namespace dhcp4;

namespace {

// A BOOTREPLY with the given options area (after the cookie), file and sname fields.
std::vector<uint8_t> reply(std::vector<uint8_t> options, std::vector<uint8_t> file = {},
                           std::vector<uint8_t> sname = {}) {
    // The bytes up to the options area are zero except for those set below. No end marker is
    // added, so a caller's options bring their own 255.
    std::vector<uint8_t> m(kOptionsAt, 0);
    m[0] = 2;
    m[16] = 10, m[17] = 77, m[18] = 0, m[19] = 120;   // yiaddr
    std::memcpy(m.data() + kFixedHeader, kCookie, 4);
    // A longer field is cut to its size in the header, so it cannot spill into the cookie or the
    // options.
    if (!file.empty()) std::memcpy(m.data() + kFileAt, file.data(), std::min<size_t>(file.size(), kFileBytes));
    if (!sname.empty()) std::memcpy(m.data() + kSnameAt, sname.data(), std::min<size_t>(sname.size(), kSnameBytes));
    m.insert(m.end(), options.begin(), options.end());
    return m;
}
std::vector<uint8_t> ack(std::vector<uint8_t> more) {
    std::vector<uint8_t> o = {53, 1, 5, 54, 4, 10, 77, 0, 1, 51, 4, 0, 0, 0x03, 0xe8};   // lease 1000
    o.insert(o.end(), more.begin(), more.end());
    o.push_back(255);
    return o;
}

}  // namespace

TEST(Dhcp4Decode, OptionsOverloadAndLengthsFromATable) {
    // The field routers is the number of addresses expected from option 3; ignored is the count
    // the decoder reports for options it skipped without failing the reply.
    struct Case {
        const char* what;
        std::vector<uint8_t> options, file;
        int rc;
        size_t routers;
        std::string bootFile, host;
        int ignored;
    };
    // Option 52 with value 1 says that the file field holds options, which is why those rows put
    // tagged bytes there. Ten bytes of routers hold two addresses of four bytes, and the last two
    // bytes are left over. Most malformed options are only counted, but a bad option 23 fails the
    // whole reply.
    const Case cases[] = {
        {"plain", ack({3, 4, 10, 77, 0, 1}), {'a', '.', 'c', 'f', 'g'}, 0, 1, "a.cfg", "", 0},
        {"ten bytes of routers give two", ack({3, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {}, 0, 2, "", "", 0},
        {"a 23 of three bytes fails the reply", ack({23, 3, 1, 2, 3}), {}, -1, 0, "", "", 0},
        {"options continue in the file field", ack({52, 1, 1}), {12, 3, 'p', 'r', 'n', 3, 4, 10, 77, 0, 1, 255}, 0, 1, "", "prn", 0},
        {"overloaded file with 67 gives the boot file", ack({52, 1, 1}), {67, 3, 'x', '.', 'y', 255}, 0, 0, "x.y", "", 0},
        {"an option past the area ends the walk", ack({12, 200, 'a'}), {}, 0, 0, "", "", 1},
        {"a router list too short is ignored", ack({3, 2, 1, 2}), {}, 0, 0, "", "", 1},
        {"a mask of the wrong length is ignored", ack({1, 3, 255, 255, 255}), {}, 0, 0, "", "", 1},
        {"an overload value of bad length keeps the fields", ack({52, 2, 1, 1}), {'f'}, 0, 0, "f", "", 1},
        {"a text's trailing NULs are dropped", ack({12, 5, 'p', 'r', 'n', 0, 0}), {}, 0, 0, "", "prn", 0},
        {"a NUL inside a text stays for its reader", ack({12, 5, 'p', 0, 'x', 0x1b, 'z'}), {}, 0, 0, "",
         std::string("p\0x\x1bz", 5), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = reply(c.options, c.file);
        Param p;
        DecodeNotes notes;
        ASSERT_EQ(decode(m.data(), int(m.size()), p, false, &notes), c.rc);
        // A refused reply promises nothing about the contents of p, so the remaining checks apply
        // to accepted ones.
        if (c.rc != 0) continue;
        EXPECT_EQ(p.kind, KIND_DHCP);
        EXPECT_EQ(p.addressList[3].size(), c.routers);
        EXPECT_EQ(p.file, c.bootFile);
        EXPECT_EQ(p.textOf(12), c.host);
        EXPECT_EQ(notes.ignoredOptions, c.ignored);
        // The bytes 10, 77, 0, 1 read as a little-endian number; the decoder keeps addresses in
        // network byte order.
        EXPECT_EQ(p.serverId(), 0x01004d0au);
    }
}

TEST(Dhcp4Decode, NeverReadsPastAShortOrTruncatedMessage) {
    auto m = reply(ack({}));
    Param p;
    // Cuts the message at every length from 0 up. The results are not checked, as the point is
    // that neither function reads beyond the buffer.
    for (size_t n = 0; n < m.size(); ++n) {
        std::vector<uint8_t> cut(m.begin(), m.begin() + long(n));   // exact size: ASan sees overruns
        decode(cut.data(), int(cut.size()), p, true, nullptr);
        messageType(cut.data(), int(cut.size()));
    }
    EXPECT_EQ(decode(m.data(), kOptionsAt - 1, p, true, nullptr), -1);
}

TEST(Dhcp4Decode, ABootpReplyIsAnInfiniteLeaseOnlyWhenBootpIsAcceptable) {
    // There is no option 53, so this is plain BOOTP. The same bytes are refused or accepted
    // depending on the fourth argument alone.
    auto m = reply({3, 4, 10, 77, 0, 1, 255});
    Param p;
    EXPECT_EQ(decode(m.data(), int(m.size()), p, false, nullptr), -1);
    ASSERT_EQ(decode(m.data(), int(m.size()), p, true, nullptr), 0);
    EXPECT_EQ(p.kind, KIND_BOOTP);
    EXPECT_EQ(p.lease, kInfinite);
}

TEST(Dhcp4Timers, CorrectionsFromATable) {
    struct Case {
        uint32_t lease, t1, t2, wantT1, wantT2;
        bool t1Adj, t2Adj, both;
    };
    // The fallbacks are half the lease for T1 and seven eighths for T2: 3600 gives 1800 and 3150.
    // A zero is replaced by itself and flagged by itself. A T1 beyond T2, or a T2 equal to the
    // lease, replaces both and sets only the common flag.
    const Case cases[] = {
        {1000, 20, 900, 500, 900, true, false, false},
        {1000, 950, 900, 500, 875, false, false, true},
        {3600, 0, 0, 1800, 3150, true, true, false},
        {1000, 400, 800, 400, 800, false, false, false},
        {1000, 400, 1000, 500, 875, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lease << "/" << c.t1 << "/" << c.t2);
        Param p;
        p.lease = c.lease, p.t1 = c.t1, p.t2 = c.t2;
        DecodeNotes n;
        correctTimers(p, &n);
        EXPECT_EQ(p.t1, c.wantT1);
        EXPECT_EQ(p.t2, c.wantT2);
        EXPECT_EQ(n.t1Adjusted, c.t1Adj);
        EXPECT_EQ(n.t2Adjusted, c.t2Adj);
        EXPECT_EQ(n.bothAdjusted, c.both);
    }
}

TEST(Dhcp4Options, RefusalsLengthsAndOrder) {
    Request r;
    // Asking for a tag is refused for options the client handles itself, for the pad and end
    // codes, and for 300, which does not fit in one byte.
    for (int tag : {55, 61, 0, 50, 255, 300}) EXPECT_EQ(optionSet(r, tag), OPT_BAD) << tag;
    EXPECT_EQ(optionSet(r, 3), OPT_OK);
    const uint8_t text[255] = {'a'};
    // 255 is the largest length that an option's one-byte length field can express.
    for (int len : {1, 100, 255}) EXPECT_EQ(optionAdd(r, 12, len, text), OPT_OK) << len;
    // Option 53 is refused even with its proper length of 1. The next two fail by length: a lease
    // time takes four bytes, and a router list a multiple of four.
    EXPECT_EQ(optionAdd(r, 53, 1, text), OPT_BAD);
    EXPECT_EQ(optionAdd(r, 51, 3, text), OPT_BAD);
    EXPECT_EQ(optionAdd(r, 3, 6, text), OPT_BAD);
    // Without this, the text and the request stored above would show up in the field measured
    // below.
    optionClear(r);
    const uint8_t v[] = {'v'};
    for (int tag : {81, 12, 60}) ASSERT_EQ(optionAdd(r, tag, 1, v), OPT_OK);
    auto f = optionField(r);
    // Three options of code, length and one value byte make nine bytes, so codes sit at 0, 3 and
    // 6. They come out in ascending order although 81 was added first.
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0], 12);
    EXPECT_EQ(f[3], 60);
    EXPECT_EQ(f[6], 81);
}

TEST(Dhcp4Options, ASecondClientIdentifierReplacesTheFirst) {
    Request r;
    // The lengths differ so that leftover bytes of the first identifier would show after the
    // replacement.
    const uint8_t hw[7] = {1, 2, 3, 4, 5, 6, 7}, other[5] = {0xff, 9, 9, 9, 9};
    ASSERT_EQ(optionAdd(r, 61, 7, hw), OPT_OK);
    ASSERT_EQ(optionAdd(r, 61, 5, other), OPT_OK);
    EXPECT_EQ(r.extra[61], std::vector<uint8_t>(other, other + 5));
    const uint8_t a[4] = {1, 1, 1, 1};
    ASSERT_EQ(optionAdd(r, 6, 4, a), OPT_OK);
    ASSERT_EQ(optionAdd(r, 6, 4, a), OPT_OK);
    EXPECT_EQ(r.extra[6].size(), 8u);   // a list grows
}

TEST(Dhcp4Build, MessagesCarryTheirOptionsAndAddresses) {
    Request r;
    optionSet(r, 1);
    // Four equal bytes, so the value reads the same in either byte order. It stands for the
    // configurator's address and must lose to a.requested in the table below.
    const uint32_t current = 0x0a0a0a0a;
    optionAdd(r, 50, 4, reinterpret_cast<const uint8_t*>(&current));
    BuildArgs a;
    a.xid = 0x11223344;
    a.request = &r;
    a.serverId = 0x01004d0a;
    a.requested = 0x78004d0a;
    a.ciaddr = 0x78004d0a;
    uint8_t m[kMaxMessage];
    struct Case {
        Build kind;
        uint8_t type;
        bool ciaddr;
        uint32_t fifty;   // option 50's value, 0 when absent
        bool server;
    };
    // The address travels either in option 50 or in ciaddr, not in both. A renewal carries neither
    // option 50 nor a server id, while a verification names the server.
    const Case cases[] = {
        {B_DISCOVER, DISCOVER, false, 0x78004d0a, false},
        {B_REQUESTING, REQUEST, false, 0x78004d0a, true},
        {B_RENEWING, REQUEST, true, 0, false},
        {B_VERIFYING, REQUEST, true, 0, true},
        {B_RELEASE, RELEASE, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const int n = build(c.kind, a, m, sizeof m);
        ASSERT_GT(n, kOptionsAt);
        EXPECT_EQ(messageType(m, n), c.type);
        uint32_t ci;
        std::memcpy(&ci, m + 12, 4);
        EXPECT_EQ(ci, c.ciaddr ? a.ciaddr : 0u);
        const uint8_t* o = pickupOption(m, n, 50);
        uint32_t fifty = 0;
        if (o) std::memcpy(&fifty, o + 2, 4);
        EXPECT_EQ(fifty, c.fifty);
        // Never two of option 50.
        int count = 0;
        // Steps over code, length and data, so a data byte equal to 50 is not counted. It expects
        // no pad bytes, which have no length, ahead of the end marker.
        for (int at = kOptionsAt; at < n && m[at] != 255; at += 2 + m[at + 1]) count += m[at] == 50;
        EXPECT_LE(count, 1);
        EXPECT_EQ(pickupOption(m, n, 54) != nullptr, c.server);
    }
    // Without a requested address of its own, a DISCOVER carries the configurator's.
    a.requested = 0;
    const int n = build(B_DISCOVER, a, m, sizeof m);
    const uint8_t* o = pickupOption(m, n, 50);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::memcmp(o + 2, &current, 4), 0);
    // A REQUEST that answers an offer and a RELEASE must both name a server, so build refuses them
    // without one.
    a.serverId = 0;
    EXPECT_EQ(build(B_REQUESTING, a, m, sizeof m), -1);
    EXPECT_EQ(build(B_RELEASE, a, m, sizeof m), -1);
}

TEST(Dhcp4Build, ADeclineIsPaddedTo300Bytes) {
    BuildArgs a;
    a.serverId = 1;
    a.requested = 2;
    // One character keeps the message well under the minimum, so the length returned comes from
    // the padding.
    a.message = "x";
    uint8_t m[kMaxMessage];
    EXPECT_EQ(build(B_DECLINE, a, m, sizeof m), kDeclineMinimum);
    EXPECT_EQ(messageType(m, kDeclineMinimum), DECLINE);
}

TEST(Dhcp4Build, HeadersChecksumToZero) {
    uint8_t dhcp[300] = {1, 2, 3};
    uint8_t h[28];
    // A header that includes its own correct checksum sums to zero. Bytes 22 and 23 follow the
    // 20-byte IP header and the UDP source port, and hold the destination port, here the server's
    // 67.
    ipUdpHeaders(h, 0, 0xffffffffu, sizeof dhcp, dhcp, 0x1234);
    EXPECT_EQ(inetChecksum(h, 20), 0);
    EXPECT_EQ(h[22] << 8 | h[23], 67);
}

TEST(Dhcp4Waits, DiscoverSequenceNeverGivesUp) {
    WaitState s;
    std::vector<uint32_t> waits = {s.timeout};
    for (int i = 0; i < 16; ++i) {
        discoverTimeout(s);
        waits.push_back(s.timeout);
    }
    // The wait doubles from 4 to 256, then settles at 300 or 304. The first entry is the state
    // before a timeout, so 16 calls give 17 values.
    const std::vector<uint32_t> want = {4, 8, 16, 32, 64, 128, 256, 300, 304, 304, 304, 304, 304, 304, 300, 304, 304};
    EXPECT_EQ(waits, want);
}

TEST(Dhcp4Waits, RequestGivesUpAtTheFifthTimeout) {
    WaitState s;
    std::vector<uint32_t> waits = {s.timeout};
    while (requestTimeout(s)) waits.push_back(s.timeout);
    // Four calls each give a longer wait and the fifth returns false, so a request is abandoned
    // after 124 seconds without jitter.
    EXPECT_EQ(waits, (std::vector<uint32_t>{4, 8, 16, 32, 64}));
}

TEST(Dhcp4Waits, RenewalWaitsNeverPassTheirEnd) {
    // {seconds left to T2 or to the lease's end, wait}
    const std::vector<std::pair<uint32_t, uint32_t>> table = {
        {3600, 1800}, {45, 22}, {16, 8}, {15, 15}, {8, 8}, {1, 1}, {0, 1}};
    for (const auto& [left, wait] : table) EXPECT_EQ(renewalWait(left), wait) << "left " << left;
}
