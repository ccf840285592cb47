// The interface and address helpers: numeric address checks with prefixes, the seconds
// formatter, socket-address text, and the interface list of a namespace of the test's own
// (an interface that is down gives nothing; three IPv6 addresses of a TAP give three entries with
// aliases, the last two marked).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "stack/sockets/ifi_info.h"
#include "tests/support/netns_child.h"

namespace {

TEST(InetVerifyAddr, NumericTextAndPrefixes) {
    struct Case {
        const char* text;
        int valid, prefix;
    } cases[] = {
        {"2001:db8::1/64", 1, 64}, {"10.1.2.3/33", 0, 0},   {"10.1.2.3/0x8", 0, 0}, {"10.1.2.3/", 1, 0},
        {"10.1.2.3", 1, 0},        {"printer.example", 0, 0}, {"", 0, 0},          {"::1/129", 0, 0},
        {"10.1.2.3/0032", 0, 0},
    };
    for (const Case& c : cases) {
        int prefix = -1;
        EXPECT_EQ(inet_verify_addr(c.text, nullptr, nullptr, &prefix), c.valid) << c.text;
        if (c.valid) EXPECT_EQ(prefix, c.prefix) << c.text;
    }
    EXPECT_EQ(inet_verify_addr(std::string(65, '1').c_str(), nullptr, nullptr, nullptr), 0);
    vx::sockaddr_storage s{};
    int length = 4;   // too small for the address
    EXPECT_EQ(inet_verify_addr("10.1.2.3", &s, &length, nullptr), 0);
    length = sizeof s;
    ASSERT_EQ(inet_verify_addr("10.1.2.3", &s, &length, nullptr), 1);
    EXPECT_EQ(length, int(sizeof(vx::sockaddr_in)));
    EXPECT_EQ(s.ss_family, 2);
}

TEST(Sec2Str, Units) {
    EXPECT_STREQ(sec2str(0), "0s");
    EXPECT_STREQ(sec2str(59), "59s");
    EXPECT_STREQ(sec2str(3605), "1h0m5s");
    EXPECT_STREQ(sec2str(86400), "1d0h0m0s");
    EXPECT_STREQ(sec2str(90061), "1d1h1m1s");
}

TEST(SockNtop, PortAndUnknownFamily) {
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = 2;
    a.sin_port = vx::htons(9100);
    a.sin_addr.s_addr = vx::htonl(0x0A010203);
    char buf[64];
    EXPECT_STREQ(sock_ntop(reinterpret_cast<vx::sockaddr*>(&a), sizeof a, buf, sizeof buf), "10.1.2.3.9100");
    a.sin_family = 7;
    EXPECT_STREQ(sock_ntop(reinterpret_cast<vx::sockaddr*>(&a), sizeof a, buf, sizeof buf),
                 "sock_ntop: unknown AF_xxx: 7, len 16");
}

TEST(GetIfiInfo, DownInterfacesAndAliases) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    int rc = testsupport::inOwnNetns([] {
        if (std::system("ip tuntap add dev dummy0 mode tap && ip tuntap add dev dummy1 mode tap && "
                        "ip link set dummy0 up && for a in 1 2 3; do "
                        "ip addr add fd00:99::$a/64 dev dummy0 nodad; done") != 0)
            return 10;
        if (get_ifi_info(5, 0) != nullptr) return 11;
        ifi_info* list = get_ifi_info(28, IFI_FLAG_ALIASES | IFI_FLAG_NO_LOOPBACK);
        int entries = 0, aliases = 0, bad = 0;
        for (ifi_info* e = list; e; e = e->ifi_next) {
            bad += NS_CHECK(std::strcmp(e->ifi_name, "dummy1") != 0);   // down: no entry
            if (std::strcmp(e->ifi_name, "dummy0") != 0) continue;
            ++entries;
            if (e->ifi_myflags & IFI_ALIAS) ++aliases;
            bad += NS_CHECK(e->ifi_prefixlen == 64 && e->get_config_by == 3 && e->ifi_vltime == -1);
            bad += NS_CHECK(e->ifi_hlen == 6);
        }
        free_ifi_info(list);
        // Without carrier the TAP has no link-local address: the three given ones, the
        // first not an alias.
        bad += NS_CHECK(entries == 3 && aliases == 2);
        return bad;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
