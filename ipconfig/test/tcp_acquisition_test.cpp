// The schedules of the address acquisition methods: AutoIP candidates and waits, the RARP
// and BOOTP retransmission intervals with their ceilings, the DHCP retry period per method.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ipconfig/ipconfig.h"
#include "ipconfig/acquisition/tcp_acquisition.h"
#include "ipconfig/params/tcp_params.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

std::vector<std::string> candidates(int n, uint32_t last = 0) {
    TcpAutoIpRand r;
    r.srand(tcpGetSeedFromMac(kMac));
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(tcpmgr::dottedText(tcpGetAutoIPVal(r, last)));
    return out;
}

TEST(AutoIp, TheCandidatesOfAStationAreTheSameAfterEveryStart) {
    EXPECT_EQ(tcpGetSeedFromMac(kMac), 0x5e100001u);
    const std::vector<std::string> expected = {"169.254.243.15", "169.254.164.124",
                                               "169.254.227.140", "169.254.244.12"};
    EXPECT_EQ(candidates(4), expected);
    EXPECT_EQ(candidates(4), expected);
    // The last AutoIP address is never drawn again: the next candidate takes its place.
    const std::vector<std::string> skipped = {"169.254.164.124"};
    EXPECT_EQ(candidates(1, tcpmgr::networkOrder(0xa9fef30fu)), skipped);
}

TEST(AutoIp, CandidatesAndWaitsStayInTheirRanges) {
    TcpAutoIpRand r;
    r.srand(0xfffffffeu);   // a seed whose products are negative as signed values
    const int rate = 100;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t a = tcpmgr::hostOrder(tcpGetAutoIPVal(r, 0));
        EXPECT_EQ(a >> 16, 0xa9feu);
        EXPECT_GE((a >> 8) & 0xff, 1u);
        EXPECT_LE((a >> 8) & 0xff, 254u);
        const int zeroToOne = tcpDefaultAutoIPZeroToOneTimer(r, rate);
        const int oneToTwo = tcpDefaultAutoIPOneToTwoTimer(r, rate);
        EXPECT_TRUE(zeroToOne >= 0 && zeroToOne <= rate) << zeroToOne;
        EXPECT_TRUE(oneToTwo >= 134 && oneToTwo <= 150) << oneToTwo;
        EXPECT_GE(r.rand(), 0);
    }
}

TEST(Retransmission, RarpGrowsByMethodAndStaysNearFiveMinutes) {
    struct Case {
        const char* name;
        uint32_t method, first;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"unconfigured", TCP_METHOD_NONE, 30, {60, 90, 120, 150, 180, 210, 300, 300}},
        {"default address", TCP_METHOD_DEFAULT, 30, {60, 90, 120, 150, 180, 210, 300}},
        {"RARP", TCP_METHOD_RARP, 1, {2, 4, 8, 16, 32, 64, 128, 256, 300, 300}},
        {"BOOTP", TCP_METHOD_BOOTP, 1, {2, 4, 8, 16, 32, 64, 128, 256, 300}},
        {"with its random second", TCP_METHOD_NONE, 301, {300}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        uint32_t v = c.first;
        for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(v = tcpRevarpNextValue(v, c.method));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Retransmission, BootpDoublesUpToFiveMinutes) {
    // The first interval takes (sum of the last three station bytes) mod 5 seconds more.
    EXPECT_EQ(bootpFirstInterval(kMac), 4u + (0x10 + 0x00 + 0x01) % 5);
    const uint8_t other[6] = {0, 0, 0, 0xff, 0xff, 0xff};
    EXPECT_EQ(bootpFirstInterval(other), 4u + (3 * 255) % 5);
    std::vector<uint32_t> got;
    uint32_t v = 5;
    for (int i = 0; i < 8; ++i) got.push_back(v = bootpNextInterval(v));
    EXPECT_EQ(got, (std::vector<uint32_t>{10, 20, 40, 80, 160, 300, 300, 300}));
}

TEST(Retransmission, TheDhcpRetryPeriodFollowsTheMethod) {
    struct Case {
        uint32_t method;
        bool enabled;
        uint32_t seconds;
    };
    const Case cases[] = {
        {TCP_METHOD_NONE, true, 30},   {TCP_METHOD_DEFAULT, true, 30}, {TCP_METHOD_BOOTP, true, 300},
        {TCP_METHOD_RARP, true, 600},  {TCP_METHOD_DHCP, true, 0},     {TCP_METHOD_AUTOIP, true, 0},
        {TCP_METHOD_MANUAL, true, 0},  {TCP_METHOD_NONE, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dhcpRetryPeriod(c.method, c.enabled), c.seconds) << std::hex << c.method;
}

}  // namespace
