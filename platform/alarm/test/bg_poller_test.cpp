// The background poller: polls run about twice a second, and a poll deleted from inside its
// own function is not called again.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/alarm/alarm.h"
#include "platform/io/io.h"
#include "platform/os/test/os_test_support.h"

namespace {

std::atomic<int> g_selfDeleting{0}, g_steady{0};

int selfDeleting(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4) {
    ++g_selfDeleting;
    bgPollDeletePoll(selfDeleting, a1, a2, a3, a4);
    return 0;
}

int steady(intptr_t, intptr_t, intptr_t, intptr_t) {
    ++g_steady;
    return 0;
}

TEST(BgPoller, APollDeletedFromItsOwnFunctionIsNotCalledAgain) {
    ostest::boot();
    vxwInit();
    ASSERT_EQ(bgPollInit(), 0);
    ASSERT_EQ(bgPollCreatePoll(selfDeleting, 1, 2, 3, 4), 0);
    ASSERT_EQ(bgPollCreatePoll(steady, 0, 0, 0, 0), 0);
    ASSERT_TRUE(ostest::eventually([] { return g_steady.load() >= 3; }, 4000));
    EXPECT_EQ(g_selfDeleting.load(), 1);

    // Deleted already: not found again; arguments must all match.
    EXPECT_EQ(bgPollDeletePoll(selfDeleting, 1, 2, 3, 4), -1);
    EXPECT_EQ(errno, -1);
    EXPECT_EQ(bgPollDeletePoll(steady, 0, 0, 0, 1), -1);

    // More polls than one block of records: every one runs.
    static std::atomic<int> calls[12];
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(bgPollCreatePoll([](intptr_t n, intptr_t, intptr_t, intptr_t) {
            ++calls[n];
            return 0;
        }, i, 0, 0, 0), 0);
    ASSERT_TRUE(ostest::eventually([] {
        for (auto& c : calls)
            if (c.load() == 0) return false;
        return true;
    }, 4000));
    EXPECT_EQ(bgPollDeletePoll(steady, 0, 0, 0, 0), 0);
    // A call that was running at the delete ends within the pass.
    uint32_t passes = bgPollPasses();
    ASSERT_TRUE(ostest::eventually([&] { return bgPollPasses() >= passes + 1; }, 4000));
    int before = g_steady.load();
    passes = bgPollPasses();
    ASSERT_TRUE(ostest::eventually([&] { return bgPollPasses() >= passes + 2; }, 4000));
    EXPECT_EQ(g_steady.load(), before);
    EXPECT_EQ(g_selfDeleting.load(), 1);
}

}  // namespace
