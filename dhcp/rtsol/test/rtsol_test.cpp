// The router-solicitation timers of one interface.
#include <gtest/gtest.h>

#include <vector>

#include "dhcp/rtsol/rtsol.h"

namespace {

using namespace rtsol;

// Runs the interface's timers with the link state until limit ms: the times of the
// solicitations and of the report.
struct Trace {
    std::vector<int64_t> sends, reports;
};
Trace run(Interface& i, int64_t until, int link, int64_t advertisedAt = -1) {
    Trace r;
    i.expiry = 0;
    bool advertised = false;
    while (i.expiry != kNever && i.expiry <= until) {
        const int64_t now = i.expiry;
        if (advertisedAt >= 0 && !advertised && now > advertisedAt) {
            rtsol::advertised(i, advertisedAt);
            advertised = true;
            if (i.expiry == kNever) break;
        }
        const Action a = expire(i, now, link, 500);
        if (a == kSend) r.sends.push_back(now);
        if (a == kReport) r.reports.push_back(now);
    }
    return r;
}

TEST(Rtsol, ThreeSolicitationsThenTheReport) {
    Interface i;
    const Trace r = run(i, 60000, 1);
    // Checked at 0, a delay below 1 s, then every 4 s.
    EXPECT_EQ(r.sends, (std::vector<int64_t>{500, 4500, 8500}));
    EXPECT_EQ(r.reports, (std::vector<int64_t>{12500}));
    EXPECT_EQ(i.state, kIdle);
    EXPECT_EQ(i.expiry, kNever);
}

TEST(Rtsol, AnAdvertisementEndsProbing) {
    Interface i;
    const Trace r = run(i, 60000, 1, 5000);
    EXPECT_EQ(r.sends, (std::vector<int64_t>{500, 4500}));
    EXPECT_TRUE(r.reports.empty());
    EXPECT_EQ(i.state, kIdle);
}

TEST(Rtsol, ADownInterfaceIsCheckedEverySecondTenTimesThenAfterAMinute) {
    Interface i;
    std::vector<int64_t> checks;
    int64_t now = 0;
    for (int k = 0; k < 13; ++k) {
        expire(i, now, 0, 500);
        checks.push_back(i.expiry - now);
        now = i.expiry;
    }
    EXPECT_EQ(checks, (std::vector<int64_t>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                            60000, 1000, 1000}));
    EXPECT_EQ(i.state, kDown);
    // A tentative link-local address waits as well, then probing starts.
    expire(i, now, 2, 500);
    EXPECT_EQ(i.state, kTentative);
    expire(i, i.expiry, 1, 500);
    EXPECT_EQ(i.state, kDelay);
}

TEST(Rtsol, ALinkThatReturnsInIdleStartsANewRound) {
    Interface i;
    run(i, 60000, 1);
    ASSERT_EQ(i.state, kIdle);
    expire(i, 70000, 0, 500);
    EXPECT_EQ(i.state, kIdle);
    expire(i, 71000, 1, 500);
    EXPECT_EQ(i.state, kDelay);
    EXPECT_EQ(expire(i, i.expiry, 1, 500), kSend);
}

}  // namespace
