// Semaphores, threads and mutexes under the zk names, and the time-out conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "platform/os/os.h"
#include "services/zk/zk.h"
#include "platform/os/test/os_test_support.h"

namespace {

// Checks the zk wrappers for semaphores, threads and mutexes; the classic calls return a status,
// while the zkNg ones return -1 and set errno. Time-outs in seconds and microseconds become ticks
// of 10 ms, rounded down, so 9999 us is 0 ticks and a null record waits for ever. Each test boots
// the system layer first.
TEST(ZkOs, TimeoutRecordsBecomeTicks) {
    ostest::boot();
    struct Case {
        zkTimeout_t timeout;
        int ticks;
    } cases[] = {{{1, 0}, 100}, {{0, 10000}, 1}, {{0, 9999}, 0}, {{2, 500000}, 250}, {{0, 0}, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(zkTimeoutToTicks(&c.timeout), c.ticks)
            << c.timeout.seconds << " s " << c.timeout.microseconds << " us";
    EXPECT_EQ(zkTimeoutToTicks(nullptr), WAIT_FOREVER);
}

TEST(ZkOs, SemaphoresWaitPostAndTimeOut) {
    ostest::boot();
    zkSem_t s = nullptr;
    // A starting count of 1 lets the first try succeed and leaves nothing for the second.
    ASSERT_EQ(zkOSSemCreate(&s, ZK_SEM_COUNTING, 1), ZK_ST_OK);
    EXPECT_EQ(zkOSSemTryWait(s), ZK_ST_OK);
    EXPECT_EQ(zkOSSemTryWait(s), ZK_ST_TIMEOUT);
    EXPECT_EQ(zkNgOSSemTryWait(s), -1);
    EXPECT_EQ(errno, ZK_NG_EAGAIN);
    zkTimeout_t twoTicks{0, 20000};
    EXPECT_EQ(zkOSSemTimedWait(s, &twoTicks), ZK_ST_TIMEOUT);
    vx::timeval t{0, 20000};
    EXPECT_EQ(zkNgOSSemTimedWait(s, &t), -1);
    EXPECT_EQ(errno, ZK_NG_ETIMEDOUT);
    // Without this post the untimed wait below would never return.
    EXPECT_EQ(zkOSSemPost(s), ZK_ST_OK);
    EXPECT_EQ(zkOSSemWait(s), ZK_ST_OK);
    EXPECT_EQ(zkOSSemDestroy(&s), ZK_ST_OK);
    EXPECT_EQ(s, nullptr);
}

// Shared by the test and the task it starts. The two results are atomic because one task writes
// them and another reads them; done is posted after both are set.
struct MutexProbe {
    zkMutex_t mutex;
    zkSem_t done;
    std::atomic<zkStatus_t> tryLock{0}, destroy{0};
};

TEST(ZkOs, AMutexHeldByAnotherTaskIsBusy) {
    ostest::boot();
    static MutexProbe probe;
    ASSERT_EQ(zkOSThreadMutexCreate(&probe.mutex), ZK_ST_OK);
    ASSERT_EQ(zkOSSemCreate(&probe.done, ZK_SEM_BINARY, 0), ZK_ST_OK);
    // Taken before the other task exists, so that task cannot find the mutex free.
    ASSERT_EQ(zkOSThreadMutexLock(probe.mutex), ZK_ST_OK);
    int id = 0;
    ASSERT_EQ(zkOSThreadCreate(&id, "tZkProbe", 100, 8192, [](void* arg) {
        auto* p = static_cast<MutexProbe*>(arg);
        p->tryLock = zkOSThreadMutexTryLock(p->mutex);
        // The refused destroy must leave the mutex usable, as its owner still unlocks and destroys
        // it below.
        p->destroy = zkOSThreadMutexDestroy(&p->mutex);
        zkOSSemPost(p->done);
    }, &probe), ZK_ST_OK);
    EXPECT_NE(id, 0);
    zkTimeout_t fiveSeconds{5, 0};
    // A limit of five seconds keeps a stuck probe from hanging the test.
    ASSERT_EQ(zkOSSemTimedWait(probe.done, &fiveSeconds), ZK_ST_OK);
    EXPECT_EQ(probe.tryLock.load(), ZK_ST_MUTEX_BUSY);
    EXPECT_EQ(probe.destroy.load(), ZK_ST_MUTEX_BUSY);
    EXPECT_EQ(zkOSThreadMutexUnlock(probe.mutex), ZK_ST_OK);
    EXPECT_EQ(zkOSThreadMutexDestroy(&probe.mutex), ZK_ST_OK);
    zkOSSemDestroy(&probe.done);
}

TEST(ZkOs, AThreadThatCannotBeCreatedLeavesIdZero) {
    ostest::boot();
    // Starts at 55 so that the 0 expected after the failure proves the call wrote it.
    int id = 55;
    EXPECT_EQ(zkOSThreadCreate(&id, "tNoEntry", 100, 8192, nullptr, nullptr), ZK_ST_FAILURE);
    EXPECT_EQ(id, 0);
    id = 55;
    EXPECT_EQ(zkNgOSThreadCreate(&id, "tNoEntry", 100, 8192, nullptr, nullptr), -1);
    EXPECT_EQ(errno, ZK_NG_EOSFAIL);
    EXPECT_EQ(id, 0);
}

}  // namespace
