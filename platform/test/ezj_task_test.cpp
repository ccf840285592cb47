// Host tasks through the adaptation layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "tests/support/test_host.h"
#include "tests/support/eventually.h"

namespace {

using namespace std::chrono_literals;

// Starts real host tasks and observes them from the test thread through atomics and semaphores.
// Since a task runs on its own schedule, conditions are polled for up to two seconds rather than
// checked once. The tests follow a task through its start, a change of priority, suspension and
// deletion, and try the same calls on ids that belong to no task.
bool eventually(const std::function<bool()>& cond) { return zjtest::eventually(cond, 2000ms); }

TEST(EzjTask, SpawnRunsEntryWithArgument) {
    testsupport::TestHost::get();
    std::atomic<int> seen{0};
    int tid = ezjTaskSpawn("tTestSpawn", 70, 0, 4096,
                           [](void* a) { static_cast<std::atomic<int>*>(a)->store(42); }, &seen);
    ASSERT_GT(tid, 0);
    EXPECT_TRUE(eventually([&] { return seen.load() == 42; }));
    // A task whose entry function returns ends by itself, with no delete needed.
    EXPECT_TRUE(eventually([&] { return !host_task_alive(tid); }));
}

TEST(EzjTask, PriorityReadsBackAsSet) {
    testsupport::TestHost::get();
    // Static because the captureless entry uses it; the task stays blocked on it, and so alive,
    // while its priority is read and changed.
    static EzjSem* gate = ezjSemCreate(0);
    int tid = ezjTaskSpawn("tTestPrio", 5, 0, 4096, [](void*) { ezjSemTake(gate, 0xFFFFFFFFu); },
                           nullptr);
    ASSERT_GT(tid, 0);
    int prio = -1;
    EXPECT_EQ(ezjTaskPriorityGet(tid, &prio), 0);
    // Priority 5 runs at level 24, which covers 0 to 49 and maps back to 0, so the original number
    // has to be remembered for the task.
    EXPECT_EQ(prio, 5);   // the reverse map alone would say 0
    EXPECT_EQ(ezjTaskPrioritySet(tid, 69), 0);
    EXPECT_EQ(ezjTaskPriorityGet(tid, &prio), 0);
    EXPECT_EQ(prio, 69);
    EXPECT_EQ(host_task_get_level(tid), 18);
    EXPECT_EQ(ezjTaskPrioritySet(400, 70), -1);
    // Lets the task's take return so that it can finish.
    ezjSemGive(gate);
}

TEST(EzjTask, DeleteEndsATaskBlockedInATake) {
    testsupport::TestHost::get();
    static EzjSem* never = ezjSemCreate(0);
    static std::atomic<bool> returned{false};
    int tid = ezjTaskSpawn("tTestBlocked", 70, 0, 4096,
                           [](void*) {
                               ezjSemTake(never, 0xFFFFFFFFu);
                               returned = true;
                           },
                           nullptr);
    ASSERT_GT(tid, 0);
    // Gives the task time to reach the take, so that the delete meets a blocked task.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ezjTaskDelete(tid), 0);
    EXPECT_TRUE(eventually([&] { return !host_task_alive(tid); }));
    // The deleted task must not come out of its take and run on.
    EXPECT_FALSE(returned.load());
}

TEST(EzjTask, RemovingAnUnknownTaskFails) {
    EXPECT_EQ(ezj_stremove(0), -1);
    EXPECT_EQ(ezj_stremove(400), -1);
}

TEST(EzjTask, SuspendAndResume) {
    testsupport::TestHost::get();
    static std::atomic<int> laps{0};
    static std::atomic<bool> stop{false};
    int tid = ezjTaskSpawn("tTestSuspend", 70, 0, 4096,
                           [](void*) {
                               while (!stop) {
                                   ++laps;
                                   ezjTaskDelay(1);
                               }
                           },
                           nullptr);
    ASSERT_GT(tid, 0);
    EXPECT_TRUE(eventually([] { return laps.load() > 2; }));
    EXPECT_EQ(ezjTaskSuspend(tid), 0);
    // Lets a lap already under way finish before the count is sampled.
    std::this_thread::sleep_for(50ms);
    int frozen = laps.load();
    std::this_thread::sleep_for(100ms);
    // One more lap is tolerated; a task still running would add about ten in 100 ms at one tick a
    // lap.
    EXPECT_LE(laps.load(), frozen + 1);
    EXPECT_EQ(ezjTaskResume(tid), 0);
    // Asks for more than the tolerated extra lap, so only a resumed task can meet it.
    EXPECT_TRUE(eventually([&] { return laps.load() > frozen + 2; }));
    // Ends the loop, so the task does not run on into later tests.
    stop = true;
    EXPECT_EQ(ezjTaskSuspend(400), -1);
    EXPECT_EQ(ezjTaskResume(400), -1);
}

TEST(EzjTask, DelayZeroYieldsAndReturnsZero) {
    testsupport::TestHost::get();
    // A zero delay and a completed one differ in their result, so a caller must not take -1 from a
    // delay as a failure.
    EXPECT_EQ(ezjTaskDelay(0), 0);
    EXPECT_EQ(ezjTaskDelay(2), -1);   // the normal end of a delay
}

}  // namespace
