// Watchdog timers and POSIX-style timers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/ezj/ezj.h"
#include "platform/ipc/test/ipc_fixture.h"

namespace {

using ipctest::eventually;

// Checks that watchdog and POSIX-style timers fire at the right tick and the right number of
// times, and that their task sleeps in between. Timers get the address of a record on the test's
// stack, and their routine writes the tick and a count there. Tests poll the count for an expected
// firing, then sleep for a while to catch an unwanted one. As the record dies with the test, a
// timer that could still fire is deleted before the test returns.
class WdTest : public ::testing::Test {
protected:
    void SetUp() override { ipctest::boot(); }
};

struct Fired {
    std::atomic<int> count{0};
    std::atomic<uint32_t> at{0};
};

void countFire(intptr_t p) {
    auto* f = reinterpret_cast<Fired*>(p);
    // The tick is stored before the count goes up, so whoever sees the new count also sees its
    // time.
    f->at = tickGet();
    ++f->count;
}

TEST_F(WdTest, FiresOnceAfterItsDelay) {
    Fired f;
    WDOG_ID wd = wdCreate();
    uint32_t start = tickGet();
    ASSERT_EQ(wdStart(wd, 10, countFire, reinterpret_cast<intptr_t>(&f)), 0);
    ASSERT_TRUE(eventually([&] { return f.count.load() == 1; }));
    EXPECT_GE(f.at.load() - start, 10u);
    // Up to two ticks late is accepted; the lower bound allows no early firing.
    EXPECT_LE(f.at.load() - start, 12u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(f.count.load(), 1);
    EXPECT_EQ(wdCancel(wd), -1);   // no longer active
    EXPECT_EQ(wdDelete(wd), 0);
}

TEST_F(WdTest, CancelledTimerNeverFires) {
    Fired f;
    WDOG_ID wd = wdCreate();
    wdStart(wd, 5, countFire, reinterpret_cast<intptr_t>(&f));
    EXPECT_EQ(wdCancel(wd), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(f.count.load(), 0);
    // Restarted right after a cancel, it fires again.
    wdStart(wd, 5, countFire, reinterpret_cast<intptr_t>(&f));
    wdCancel(wd);
    // The cancelled record may still be on the active list. Starting it again must revive it there
    // rather than link it twice, and the count of exactly 1 checks this.
    wdStart(wd, 5, countFire, reinterpret_cast<intptr_t>(&f));
    EXPECT_TRUE(eventually([&] { return f.count.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f.count.load(), 1);
    wdDelete(wd);
}

struct Restarting {
    WDOG_ID wd;
    std::atomic<int> count{0};
    std::atomic<uint32_t> times[3];
};

void restartSelf(intptr_t p) {
    auto* r = reinterpret_cast<Restarting*>(p);
    int n = r->count++;
    r->times[n] = tickGet();
    // Runs inside the timer task's pass, which already holds the library lock, so wdStart does not
    // take it again. Restarts at n = 0 and 1 give three firings in all, which fit times[3].
    if (n < 2) wdStart(r->wd, 7, restartSelf, p);
}

TEST_F(WdTest, RestartedFromItsOwnRoutineFiresAgain) {
    Restarting r;
    r.wd = wdCreate();
    wdStart(r.wd, 3, restartSelf, reinterpret_cast<intptr_t>(&r));
    ASSERT_TRUE(eventually([&] { return r.count.load() == 3; }));
    EXPECT_GE(r.times[1] - r.times[0], 7u);
    EXPECT_GE(r.times[2] - r.times[1], 7u);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(r.count.load(), 3);
    wdDelete(r.wd);
}

TEST_F(WdTest, DeleteOfATimerNeverStartedSucceeds) {
    WDOG_ID wd = wdCreate();
    ASSERT_NE(wd, nullptr);
    EXPECT_EQ(wdDelete(wd), 0);
    EXPECT_EQ(wdStart(nullptr, 1, countFire, 0), -1);
}

TEST_F(WdTest, DeletedWhileRunningNeverFires) {
    Fired f;
    WDOG_ID wd = wdCreate();
    wdStart(wd, 5, countFire, reinterpret_cast<intptr_t>(&f));
    // The record may be freed by the timer task from here on, so wd must not be used again.
    EXPECT_EQ(wdDelete(wd), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(f.count.load(), 0);
}

// The Linux thread of the task named "WDog".
std::string wdogTaskDir() {
    // Linux keeps one directory per thread here, and its comm file holds the thread's name.
    DIR* d = opendir("/proc/self/task");
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "WDog") found = dir;
    }
    closedir(d);
    return found;
}

long switches(const std::string& dir) {
    std::ifstream st(dir + "/status");
    std::string line;
    // The prefix must start the line, so "nonvoluntary_ctxt_switches:" is not taken for it. It is
    // 24 characters long, hence the substr(24) before the number.
    while (std::getline(st, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

TEST_F(WdTest, TaskSleepsUntilTheNextExpiry) {
    Fired f;
    WDOG_ID wd = wdCreate();
    wdStart(wd, 3000, countFire, reinterpret_cast<intptr_t>(&f));
    std::string dir = wdogTaskDir();
    ASSERT_FALSE(dir.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long before = switches(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A thread that blocks gives up the processor voluntarily, so a task that polled for expiries
    // would add many switches in these 500 ms.
    EXPECT_LE(switches(dir) - before, 1);
    // Later starts than the planned wake-up leave the task asleep.
    for (int i = 0; i < 100; ++i) wdStart(wd, 4000 + i, countFire, reinterpret_cast<intptr_t>(&f));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Still counted from the first reading, so the hundred restarts may add hardly any wake-up.
    EXPECT_LE(switches(dir) - before, 2);
    wdDelete(wd);
}

void timerFired(vx::timer_t, intptr_t arg) { countFire(arg); }

TEST_F(WdTest, PosixTimerHalfASecond) {
    Fired f;
    vx::timer_t t = nullptr;
    ASSERT_EQ(vx::timer_create(0, nullptr, &t), 0);
    ASSERT_EQ(vx::timer_connect(t, timerFired, reinterpret_cast<intptr_t>(&f)), 0);
    // The interval comes first, one second, then the first expiry, half a second.
    vx::itimerspec v{{1, 0}, {0, 500000000}};
    uint32_t start = tickGet();
    ASSERT_EQ(vx::timer_settime(t, 0, &v, nullptr), 0);
    ASSERT_TRUE(eventually([&] { return f.count.load() == 1; }));
    uint32_t half = uint32_t(sysClkRateGet()) / 2;
    EXPECT_GE(f.at.load() - start, half);
    EXPECT_LE(f.at.load() - start, half + 2);
    // Longer than the one-second interval, so a periodic timer would have fired again by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(f.count.load(), 1);   // the interval does not re-arm it
    // Cancelled before it expires, it never fires.
    vx::timer_settime(t, 0, &v, nullptr);
    EXPECT_EQ(vx::timer_cancel(t), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(f.count.load(), 1);
    EXPECT_EQ(vx::timer_delete(t), 0);
    vx::itimerspec bad{{0, 0}, {0, 1000000000}};
    EXPECT_EQ(vx::timer_settime(nullptr, 0, &bad, nullptr), -1);
}

}  // namespace
