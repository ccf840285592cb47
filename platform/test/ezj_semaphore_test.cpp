// Host semaphores through the module's table.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "tests/support/test_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exercises semaphores at two depths: the module's table of binary semaphores, and the host calls
// that work directly on a 32-bit word. The word's value carries the state, so several tests read
// it between calls. Threads are used where a wait must really block or where many takers compete
// for the same word. The first test gives to a semaphore that is already full and finds that a
// single take empties it.
TEST(EzjSem, GiveNeverRaisesAboveOne) {
    testsupport::TestHost::get();
    EzjSem* s = ezjSemCreate(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ezjSemGive(s), 0);
    EXPECT_EQ(*s, 1);
    EXPECT_EQ(ezjSemTake(s, 0), 0);
    EXPECT_EQ(ezjSemTake(s, 0), EZJ_SEM_TIMEOUT);
    ezjSemDestroy(s);
}

TEST(EzjSem, NullSemaphoreFails) {
    EXPECT_EQ(ezjSemTake(nullptr, 1), -1);
    EXPECT_EQ(ezjSemGive(nullptr), -1);
    EXPECT_EQ(ezjSemDestroy(nullptr), -1);
}

// Five ticks of 10 ms are 50 ms; the bound of 45 leaves room for a wait that begins part way
// through a tick.
TEST(EzjSem, TimeOutAfterItsTicks) {
    testsupport::TestHost::get();
    EzjSem* s = ezjSemCreate(0);
    auto t0 = Clock::now();
    EXPECT_EQ(ezjSemTake(s, 5), EZJ_SEM_TIMEOUT);   // 5 ticks at 100 Hz
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(waited, 45);
    ezjSemDestroy(s);
}

TEST(EzjSem, HugeTimeOutWaitsForTheGive) {
    testsupport::TestHost::get();
    // Both values are negative or very large once converted to milliseconds in 32 bits, so they
    // show whether a long wait is cut short.
    const uint32_t rows[] = {0x70000001u, 0xFFFFFFFFu};
    for (uint32_t ticks : rows) {
        EzjSem* s = ezjSemCreate(0);
        // 99 is not a result used by these calls, so it means that the take has not returned yet.
        std::atomic<int> result{99};
        std::thread taker([&] { result = ezjSemTake(s, ticks); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(result.load(), 99) << "did not wait";
        ezjSemGive(s);
        taker.join();
        EXPECT_EQ(result.load(), 0);
        ezjSemDestroy(s);
    }
}

TEST(EzjSem, TableRefusesThe3001stAndRecovers) {
    auto& host = testsupport::TestHost::get();
    std::vector<EzjSem*> taken;
    for (;;) {
        EzjSem* s = ezjSemCreate(0);
        if (!s) break;
        taken.push_back(s);
        // Stops the otherwise endless loop if creation never refuses.
        ASSERT_LE(taken.size(), size_t(EZJ_SEM_TABLE_SIZE));
    }
    // Counts the whole table, including semaphores that other code holds, so taken may be shorter
    // than the table.
    EXPECT_EQ(ezjSemsInUse(), EZJ_SEM_TABLE_SIZE);
    EXPECT_NE(host.console().find("NO AVAILABLE SEMAPHORES!\n"), std::string::npos);
    // One freed slot must be enough for the next creation to succeed.
    ezjSemDestroy(taken.back());
    taken.pop_back();
    EzjSem* again = ezjSemCreate(0);
    EXPECT_NE(again, nullptr);
    taken.push_back(again);
    for (EzjSem* s : taken) ezjSemDestroy(s);
}

TEST(HostSem, MutexWordHoldsItsOwner) {
    testsupport::TestHost::get();
    int32_t word = EZJ_SEM_UNLOCKED_MUTEX;
    EXPECT_EQ(host_sem_timed_wait(&word, 0), 0);
    // A free mutex holds EZJ_SEM_UNLOCKED_MUTEX and a held one a value below -1. The second take
    // times out although the same thread owns the mutex, so the lock is not recursive.
    EXPECT_LT(word, -1);
    EXPECT_EQ(host_sem_timed_wait(&word, 0), HOST_WAIT_TIMEOUT);
    EXPECT_EQ(host_sem_signal(&word), 0);
    EXPECT_EQ(word, EZJ_SEM_UNLOCKED_MUTEX);
    EXPECT_EQ(host_sem_signal(&word), -1);   // a free mutex cannot be given
}

// Sixteen threads compete for two grants while the highest number seen inside at once is recorded.
// The word must end at 2 again, which shows that no give or take was lost.
TEST(HostSem, CountingUnderContentionNeverOverGrants) {
    testsupport::TestHost::get();
    int32_t word = 2;
    std::atomic<int> inside{0}, worst{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_EQ(host_sem_wait(&word), 0);
                int now = ++inside;
                int w = worst.load();
                // A failed exchange reloads w, so the loop ends as soon as another thread has
                // stored an equal or higher maximum.
                while (now > w && !worst.compare_exchange_weak(w, now)) {
                }
                // Counted out before the signal; the other way round, the next thread could enter
                // first and make three appear inside.
                --inside;
                host_sem_signal(&word);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(worst.load(), 2);
    EXPECT_EQ(word, 2);
}

// A wait that succeeds leaves the caller's errno as it was, however often its futex found the
// word changed under it: callers report their own failures through errno afterwards.
TEST(HostSem, AWaitThatSucceedsLeavesErrnoAlone) {
    testsupport::TestHost::get();
    int32_t word = 1;
    std::atomic<int> changed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // errno belongs to each thread, so the marker can be changed only by calls made on
                // this thread. It is set again before the signal so that the two calls are checked
                // separately.
                errno = 12345;
                ASSERT_EQ(host_sem_wait(&word), 0);
                if (errno != 12345) ++changed;
                errno = 12345;
                host_sem_signal(&word);
                if (errno != 12345) ++changed;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(changed.load(), 0);
}

// The waiter holds the scheduler lock when it blocks, and the giver needs that lock before it can
// signal. If the wait kept the lock, neither thread could go on.
TEST(HostSem, WaitReleasesTheSchedulerLock) {
    testsupport::TestHost::get();
    int32_t word = 0;
    uint32_t state = host_sched_disable();
    std::thread giver([&] {
        // Taking the scheduler lock succeeds only because the waiter gave it up.
        uint32_t s = host_sched_disable();
        host_sem_signal(&word);
        host_sched_restore(s);
    });
    EXPECT_EQ(host_sem_wait(&word), 0);
    EXPECT_EQ(host_sched_level(), 2);   // held again after the wait
    host_sched_restore(state);
    giver.join();
}

}  // namespace
