// The shutdown handshake: as many acknowledgements as subscribers were told, within 25 s for
// the applications and 5 s for the services, even when one of them never answers.
#include <chrono>

#include "config/dm/dm.h"
#include "services/sysmgr/sysmgr.h"
#include "services/sysmgr/test/sysmgr_fixture.h"
#include "tests/support/test_host.h"

namespace sysmgrtest {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

uint32_t read(uint32_t key) {
    uint32_t v = 0;
    dmGetUint32(key, &v, 0);
    return v;
}

// An application that acknowledges each request it sees.
Subscriber prompt(uint32_t request, uint32_t ack) {
    return Subscriber({request}, [ack](uint32_t, uint32_t value) {
        // A value of zero is the request being cleared, as SetUp does, and gets no
        // acknowledgement; answering it too would push the counts past one per subscriber and
        // request.
        if (value) dmIncrement(ack, 1, 0);
    });
}

// Starts at -1, which is neither restart (0) nor download (2), so a link hook that was not called
// cannot pass for a restart.
int g_linkDownKind = -1;

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        dmSetUint32(SHUTDOWN_KEY_APPS, 0, 0);
        dmSetUint32(SHUTDOWN_KEY_SERVICES, 0, 0);
        dmSetUint32(SHUTDOWN_KEY_APPS_ACK, 0, 0);
        dmSetUint32(SHUTDOWN_KEY_SERVICES_ACK, 0, 0);
        g_linkDownKind = -1;
        // The hook is a plain function pointer, so the lambda captures nothing and hands the kind
        // over in a global. Unlike the real hook it returns, which lets the shutdown calls come
        // back to the test.
        pBpShutdown = [](int kind) { g_linkDownKind = kind; };
    }
    // The hook is a global pointer, so it is taken out again before another test can reach it.
    void TearDown() override { pBpShutdown = nullptr; }
};

TEST_F(Shutdown, EveryoneAnswersAtOnce) {
    Subscriber a = prompt(SHUTDOWN_KEY_APPS, SHUTDOWN_KEY_APPS_ACK);
    Subscriber b = prompt(SHUTDOWN_KEY_APPS, SHUTDOWN_KEY_APPS_ACK);
    Subscriber s = prompt(SHUTDOWN_KEY_SERVICES, SHUTDOWN_KEY_SERVICES_ACK);
    testsupport::TestHost::get().console();
    auto start = Clock::now();
    EXPECT_EQ(shutdownAll(), 0);
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(read(SHUTDOWN_KEY_APPS), 1u);
    // Two application subscribers, each adding 1 for the one request they saw, make 2.
    EXPECT_EQ(read(SHUTDOWN_KEY_APPS_ACK), 2u);
    EXPECT_EQ(read(SHUTDOWN_KEY_SERVICES_ACK), 1u);
    EXPECT_NE(testsupport::TestHost::get().console().find(
                  "sysBspShutdown() not present! shutdown needs it! shutdown\n"),
              std::string::npos);
    EXPECT_EQ(g_linkDownKind, SHUTDOWN_REASON_RESTART);
}

TEST_F(Shutdown, SilentSubscribersCostTheTimeLimitsAndNoMore) {
    // This subscriber is told of the request but adds nothing to the count, so the wait can only
    // end at its limit.
    Subscriber silentApp({SHUTDOWN_KEY_APPS}, [](uint32_t, uint32_t) {});
    Subscriber answeringApp = prompt(SHUTDOWN_KEY_APPS, SHUTDOWN_KEY_APPS_ACK);
    Subscriber silentService({SHUTDOWN_KEY_SERVICES}, [](uint32_t, uint32_t) {});

    auto start = Clock::now();
    EXPECT_EQ(shutdownApps(), 0);
    double apps = secondsSince(start);
    // The wait must last from 24.95 s to under 26.5 s: giving up early fails as much as
    // overrunning.
    EXPECT_GE(apps, SHUTDOWN_APPS_SECONDS - 0.05);
    EXPECT_LT(apps, SHUTDOWN_APPS_SECONDS + 1.5);
    // Only one of two acknowledgements came, yet the call above returned 0: a missing answer is
    // not a failed wait.
    EXPECT_EQ(read(SHUTDOWN_KEY_APPS_ACK), 1u);

    start = Clock::now();
    EXPECT_EQ(shutdownServices(SHUTDOWN_REASON_DOWNLOAD), 0);
    double services = secondsSince(start);
    EXPECT_GE(services, SHUTDOWN_SERVICES_SECONDS - 0.05);
    EXPECT_LT(services, SHUTDOWN_SERVICES_SECONDS + 1.5);
    EXPECT_EQ(g_linkDownKind, SHUTDOWN_REASON_DOWNLOAD);
}

TEST_F(Shutdown, NobodySubscribedEndsAtOnce) {
    auto start = Clock::now();
    EXPECT_EQ(shutdownApps(), 0);
    EXPECT_EQ(shutdownServices(SHUTDOWN_REASON_RESTART), 0);
    // One bound covers both calls and lies well under the shorter limit of 5 s, so neither may
    // have waited its limit out.
    EXPECT_LT(secondsSince(start), 1.0);
}

}  // namespace
}  // namespace sysmgrtest
