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

TEST(Rtsol, Arguments) {
    struct Case {
        const char* text;
        bool ok;
        int level;
        int64_t mobileMs;
        bool once;
        const char* error;
    } cases[] = {
        {"eth0", true, 0x1f, 0, false, ""},
        {"-d eth0", true, 0x7f, 0, false, ""},
        {"-D eth0", true, 0xff, 0, false, ""},
        {"-D -d eth0", true, 0xff, 0, false, ""},
        {"-m 5 -1 eth0", true, 0x1f, 5000, true, ""},
        {"-m 0 eth0", false, 0, 0, false, "illegal mobile node delay -- 0\n"},
        {"-m x eth0", false, 0, 0, false, "illegal mobile node delay -- x\n"},
        {"-m -3 eth0", false, 0, 0, false, "illegal mobile node delay -- -3\n"},
        {"-m", false, 0, 0, false, "illegal mobile node delay -- \n"},
        {"-d", false, 0, 0, false, "usage: rtsol [-dD1] [-m delay] interface\n"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_EQ(parseArguments(c.text, o, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(error, c.error) << c.text;
            continue;
        }
        EXPECT_EQ(o.name, "eth0") << c.text;
        EXPECT_EQ(o.logLevel, c.level) << c.text;
        EXPECT_EQ(o.mobileDelayMs, c.mobileMs) << c.text;
        EXPECT_EQ(o.once, c.once) << c.text;
    }
    Options o;
    std::string error;
    std::string many;
    for (int k = 0; k < 53; ++k) many += "-d ";
    EXPECT_FALSE(parseArguments(many, o, error));
    EXPECT_EQ(error, "Too many arguments.\n");
    // Notices from -d on, debugging only with -D.
    EXPECT_FALSE(logged(0x1f, 6));
    EXPECT_TRUE(logged(0x7f, 6));
    EXPECT_FALSE(logged(0x7f, 7));
    EXPECT_TRUE(logged(0xff, 7));
}

// A mobile node's IDLE state has the delay as its interval; a link change there probes the
// routers and starts a new round.
TEST(Rtsol, MobileNodeIdlesAtItsDelayAndProbesRoutersOnALinkChange) {
    Interface i;
    i.mobileDelayMs = 2000;
    run(i, 14000, 1);
    ASSERT_EQ(i.state, kIdle);
    const int64_t idleAt = 12500;
    EXPECT_EQ(i.expiry, idleAt + 2000);
    EXPECT_EQ(expire(i, i.expiry, 1, 500), kNothing);   // no change: idle again
    EXPECT_EQ(i.expiry, idleAt + 4000);
    EXPECT_EQ(expire(i, i.expiry, 0, 500), kProbeRouters);   // link lost
    EXPECT_EQ(i.state, kIdle);
    EXPECT_EQ(expire(i, i.expiry, 1, 500), kProbeRouters);   // and back
    EXPECT_EQ(i.state, kDelay);
    // An advertisement ends probing the same way.
    Interface answered;
    answered.mobileDelayMs = 2000;
    run(answered, 6000, 1);
    ASSERT_EQ(answered.state, kProbe);
    advertised(answered, 5000);
    EXPECT_EQ(answered.state, kIdle);
    EXPECT_EQ(answered.expiry, 5000 + 2000);
    Interface still;
    run(still, 14000, 1);
    EXPECT_EQ(expire(still, 20000, 0, 500), kNothing);   // not a mobile node
}

}  // namespace
