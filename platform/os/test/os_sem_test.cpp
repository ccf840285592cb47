// Semaphores: binary, mutex and counting takes and gives, time-outs, flush, deletion during a
// wait, priority inheritance and a many-task counting stress.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "host/kernel/host_internal.h"
#include "platform/os/test/os_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using ostest::eventually;
using ostest::spawn;

// Checks semaphore calls by letting the test thread and spawned tasks compete for the same record,
// then comparing results, errno values and who received a released unit. RemoteTake performs one
// take in another task and publishes the outcome through atomics that the test polls with
// eventually(). Where a test depends on tasks being blocked already, it first waits for takersOf()
// or ownedNow() to show it. To show that something does not happen, a test sleeps briefly and
// checks that the take is still unfinished.
class OsSem : public ::testing::Test {
protected:
    void SetUp() override { ostest::boot(); }
};

// The result and errno of one take made by another task.
struct RemoteTake {
    // 99 means that the take has not returned yet, so it must differ from both OK and ERROR.
    std::atomic<int> result{99};
    std::atomic<int> error{0};
    int tid = ERROR;
    // The task writes through this object, so a RemoteTake has to stay in scope until its take has
    // returned or its task has been deleted.
    void start(SEM_ID s, int ticks, int priority = 70) {
        tid = spawn("tTaker", priority, [this, s, ticks] {
            int rc = semTake(s, ticks);
            // Stored before the result, because finished() looks only at the result: whoever sees
            // it set can rely on the error being there too.
            error = errno;
            result = rc;
        });
    }
    bool finished() const { return result.load() != 99; }
};

TEST_F(OsSem, MutexIsRecursiveForItsOwnerOnly) {
    SEM_ID m = semMCreate(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(semTake(m, WAIT_FOREVER), OK);
    EXPECT_EQ(semTake(m, WAIT_FOREVER), OK);

    std::atomic<int> foreignGive{99}, foreignError{0};
    int tid = spawn("tForeign", 70, [&] {
        int rc = semGive(m);
        foreignError = errno;
        foreignGive = rc;
    });
    ASSERT_NE(tid, ERROR);
    ASSERT_TRUE(eventually([&] { return foreignGive.load() != 99; }));
    EXPECT_EQ(foreignGive.load(), ERROR);
    EXPECT_EQ(foreignError.load(), OS_ERR_FAILED);

    RemoteTake other;
    other.start(m, WAIT_FOREVER);
    // The mutex was taken twice, so this give only lowers the depth from 2 to 1 and the other task
    // must go on waiting. The second give below hands it over.
    EXPECT_EQ(semGive(m), OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other.finished()) << "one give released a mutex taken twice";
    EXPECT_EQ(semGive(m), OK);
    EXPECT_TRUE(eventually([&] { return other.finished(); }));
    EXPECT_EQ(other.result.load(), OK);
    EXPECT_EQ(semGive(m), ERROR);   // the other task owns it now (and has ended)
    EXPECT_TRUE(ostest::gone(other.tid));
    semDelete(m);
}

TEST_F(OsSem, CountingPassesItsCountThenWaitsForAGive) {
    SEM_ID c = semCCreate(0, 2);
    ASSERT_NE(c, nullptr);
    // The count starts at 2, so these two takes bring it to 0 and the third one, made by another
    // task, has to block.
    EXPECT_EQ(semTake(c, NO_WAIT), OK);
    EXPECT_EQ(semTake(c, NO_WAIT), OK);
    RemoteTake third;
    third.start(c, WAIT_FOREVER);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third.finished());
    EXPECT_EQ(semGive(c), OK);
    EXPECT_TRUE(eventually([&] { return third.finished(); }));
    EXPECT_EQ(third.result.load(), OK);
    EXPECT_EQ(semTake(c, NO_WAIT), ERROR);   // the give went to the waiter, not the count
    semDelete(c);
}

TEST_F(OsSem, TimeOutsGiveTheTimeOutCode) {
    SEM_ID heldMutex = semMCreate(0);
    int holder = spawn("tHolder", 70, [heldMutex] {
        semTake(heldMutex, WAIT_FOREVER);
        // The delay far outlasts the test, so the mutex stays owned by another task while the rows
        // run. If it were free, the test's own take would succeed instead of timing out.
        taskDelay(100000);
    });
    ASSERT_NE(holder, ERROR);
    ASSERT_TRUE(eventually([&] { return ostest::ownedNow(heldMutex); }));
    struct Row {
        const char* name;
        SEM_ID sem;
        int ticks;
        int minMs;
        int maxMs;
    };
    // In the rows of 5 ticks the 45 ms floor catches a take that fails without waiting, while the
    // wide ceiling leaves room for a busy host.
    const Row rows[] = {
        {"binary, no wait", semBCreate(0, SEM_EMPTY), NO_WAIT, 0, 20},
        {"counting, no wait", semCCreate(0, 0), NO_WAIT, 0, 20},
        {"mutex held by another, no wait", heldMutex, NO_WAIT, 0, 20},
        {"binary, 5 ticks", semBCreate(0, SEM_EMPTY), 5, 45, 1000},
        {"counting, 5 ticks", semCCreate(0, 0), 5, 45, 1000},
        {"mutex, 5 ticks", heldMutex, 5, 45, 1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared for each row, so that the time-out code of the row before cannot pass for this
        // one's.
        errno = 0;
        auto t0 = Clock::now();
        EXPECT_EQ(semTake(r.sem, r.ticks), ERROR);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_EQ(errno, OS_ERR_TIMEOUT);
        EXPECT_GE(ms, r.minMs);
        EXPECT_LE(ms, r.maxMs);
    }
    EXPECT_EQ(taskDelete(holder), OK);
    // The held mutex stands in two rows, so the loop skips it and it is deleted once, after its
    // holder is gone.
    for (const Row& r : rows)
        if (r.sem != heldMutex) semDelete(r.sem);
    semDelete(heldMutex);
}

TEST_F(OsSem, BinaryNeverCountsAboveOne) {
    SEM_ID b = semBCreate(0, SEM_FULL);
    // The semaphore is created full, so both gives find it at 1 and add nothing: the first take
    // below succeeds and the second finds it empty.
    EXPECT_EQ(semGive(b), OK);
    EXPECT_EQ(semGive(b), OK);
    EXPECT_EQ(semTake(b, NO_WAIT), OK);
    EXPECT_EQ(semTake(b, NO_WAIT), ERROR);
    semDelete(b);
}

TEST_F(OsSem, DeleteDuringAWaitReleasesEveryWaiterWithTheDeletedCode) {
    struct Row {
        const char* name;
        // A function rather than a ready record, so that each semaphore is made in its own turn of
        // the loop and the count taken there is not disturbed by the other rows.
        std::function<SEM_ID()> make;
    };
    const Row rows[] = {
        {"binary", [] { return semBCreate(0, SEM_EMPTY); }},
        {"counting", [] { return semCCreate(0, 0); }},
        {"mutex", [] {
             SEM_ID m = semMCreate(0);
             semTake(m, WAIT_FOREVER);   // held by the test, so the waiters block
             return m;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SEM_ID s = r.make();
        ASSERT_NE(s, nullptr);
        // Counted with the semaphore alive but before the takers exist. Once they and their own
        // semaphores are gone, only the deleted one is missing: a count of 10 here must settle at
        // 9.
        int before = semCount();
        RemoteTake takers[3];
        for (auto& t : takers) t.start(s, WAIT_FOREVER);
        // All three must be queued before the deletion. A take that came later would be refused as
        // a dead record instead of being released from a wait, and would not show the deleted
        // code.
        ASSERT_TRUE(eventually([&] { return ostest::takersOf(s) == 3; }));
        EXPECT_EQ(semDelete(s), OK);
        for (auto& t : takers) {
            EXPECT_TRUE(eventually([&] { return t.finished(); }));
            EXPECT_EQ(t.result.load(), ERROR);
            EXPECT_EQ(t.error.load(), OS_ERR_SEM_DELETED);
        }
        // The takers' own records go when their tasks have ended.
        EXPECT_TRUE(eventually([&] { return semCount() == before - 1; }));
        errno = 0;
        EXPECT_EQ(semGive(s), ERROR);   // a deleted record is refused, not used
        EXPECT_EQ(errno, OS_ERR_FAILED);
    }
}

TEST_F(OsSem, FlushReleasesExactlyTheWaitersPresent) {
    SEM_ID b = semBCreate(0, SEM_EMPTY);
    RemoteTake waiters[4];
    for (auto& w : waiters) w.start(b, WAIT_FOREVER);
    // A flush reaches only tasks that are already waiting, so one that queued late would never
    // finish.
    ASSERT_TRUE(eventually([&] { return ostest::takersOf(b) == 4; }));
    EXPECT_EQ(semFlush(b), OK);
    for (auto& w : waiters) {
        EXPECT_TRUE(eventually([&] { return w.finished(); }));
        EXPECT_EQ(w.result.load(), OK);
    }
    // A flush must not act like a give. A unit left behind would let this take succeed, and the
    // late task below would not have to wait.
    EXPECT_EQ(semTake(b, NO_WAIT), ERROR) << "the flush left a unit behind";
    RemoteTake late;
    late.start(b, WAIT_FOREVER);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(late.finished());
    semGive(b);
    EXPECT_TRUE(eventually([&] { return late.finished(); }));
    SEM_ID m = semMCreate(0);
    EXPECT_EQ(semFlush(m), ERROR);   // a mutex is flushed only by its deletion
    semDelete(m);
    semDelete(b);
}

TEST_F(OsSem, AWaiterThatTimesOutDoesNotStealALaterGive) {
    SEM_ID b = semBCreate(0, SEM_EMPTY);
    RemoteTake quick, patient;
    quick.start(b, 3);
    patient.start(b, WAIT_FOREVER);
    EXPECT_TRUE(eventually([&] { return quick.finished(); }));
    EXPECT_EQ(quick.error.load(), OS_ERR_TIMEOUT);
    // Only the patient task is still waiting here. If the timed-out entry had stayed in the queue,
    // this give could be spent on it and the patient task would never finish.
    semGive(b);
    EXPECT_TRUE(eventually([&] { return patient.finished(); }));
    EXPECT_EQ(patient.result.load(), OK);
    EXPECT_EQ(semTake(b, NO_WAIT), ERROR);
    semDelete(b);
}

TEST_F(OsSem, AWaiterDeletedInTheQueueLeavesIt) {
    SEM_ID m = semMCreate(0);
    ASSERT_EQ(semTake(m, WAIT_FOREVER), OK);
    RemoteTake first, second;
    first.start(m, WAIT_FOREVER);
    // Waiting for each taker to be counted before starting the next puts the first one ahead in
    // the queue, so the deletion below removes a waiter that has another behind it.
    ASSERT_TRUE(eventually([&] { return ostest::takersOf(m) == 1; }));
    second.start(m, WAIT_FOREVER);
    ASSERT_TRUE(eventually([&] { return ostest::takersOf(m) == 2; }));
    EXPECT_EQ(taskDelete(first.tid), OK);
    // Checked without polling: the deleted task must have left the queue by the time taskDelete()
    // returns. Otherwise the give below could hand the mutex to a task that no longer exists.
    EXPECT_EQ(ostest::takersOf(m), 1);
    EXPECT_EQ(semGive(m), OK);
    EXPECT_TRUE(eventually([&] { return second.finished(); }));
    EXPECT_EQ(second.result.load(), OK);
    semDelete(m);
}

TEST_F(OsSem, TakeWhileHoldingTheTaskLockGivesItUpForTheWait) {
    SEM_ID b = semBCreate(0, SEM_EMPTY);
    std::atomic<bool> locked{false}, afterTake{false};
    std::atomic<int> depthAfter{-1};
    int tid = spawn("tLockTake", 70, [&] {
        taskLock();
        locked = true;
        semTake(b, WAIT_FOREVER);
        afterTake = true;
        // True only if one unlock succeeds and the next is refused, which means the lock was held
        // exactly once after the wait. It is stored as 1 or 0; -1 means that the task has not got
        // this far.
        depthAfter = taskUnlock() == OK && taskUnlock() == ERROR;
    });
    ASSERT_NE(tid, ERROR);
    ASSERT_TRUE(eventually([&] { return locked.load(); }));
    // The flag is set before the take, so the task needs a moment to reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(taskLock(), OK);   // would hang if the waiter kept it
    EXPECT_EQ(taskUnlock(), OK);
    semGive(b);
    EXPECT_TRUE(eventually([&] { return depthAfter.load() != -1; }));
    EXPECT_EQ(depthAfter.load(), 1) << "the lock was not held again, once, after the wait";
    semDelete(b);
}

TEST_F(OsSem, InversionSafeMutexLendsTheWaitersPriority) {
    SEM_ID m = semMCreate(SEM_INVERSION_SAFE);
    SEM_ID go = semBCreate(0, SEM_EMPTY);
    int owner = spawn("tLowOwner", 100, [m, go] {
        semTake(m, WAIT_FOREVER);
        // The second semaphore keeps the owner from giving the mutex back until the test has read
        // the lent priority.
        semTake(go, WAIT_FOREVER);
        semGive(m);
        // Keeps the owner alive after its give, so that its restored priority can be read and its
        // deletion still finds a task.
        taskDelay(100000);
    });
    ASSERT_NE(owner, ERROR);
    ASSERT_TRUE(eventually([&] { return ostest::ownedNow(m); }));
    RemoteTake urgent;
    urgent.start(m, WAIT_FOREVER, 50);
    ASSERT_TRUE(eventually([&] { return ostest::takersOf(m) == 1; }));
    int p = -1;
    taskPriorityGet(owner, &p);
    // A smaller number is more urgent: the owner was spawned at 100 and the waiter at 50, so the
    // owner runs at 50 for as long as that task waits.
    EXPECT_EQ(p, 50);
    semGive(go);
    EXPECT_TRUE(eventually([&] { return urgent.finished(); }));
    taskPriorityGet(owner, &p);
    EXPECT_EQ(p, 100);
    EXPECT_EQ(taskDelete(owner), OK);
    semDelete(go);
    semDelete(m);
}

TEST_F(OsSem, NullAndForeignRecordsAreRefused) {
    errno = 0;
    EXPECT_EQ(semTake(nullptr, NO_WAIT), ERROR);
    EXPECT_EQ(errno, OS_ERR_FAILED);
    EXPECT_EQ(semGive(nullptr), ERROR);
    // A zero-filled record is a valid address with no live semaphore behind it, so it must be
    // refused by its contents, not by a null test.
    SEMAPHORE junk{};
    EXPECT_EQ(semTake(&junk, NO_WAIT), ERROR);
    EXPECT_EQ(semGive(&junk), ERROR);
    EXPECT_EQ(semMGiveForce(&junk), ERROR);
}

TEST_F(OsSem, RecordInCallerStorage) {
    SEMAPHORE storage;
    ASSERT_EQ(semBInit(&storage, 0, SEM_FULL), OK);
    EXPECT_EQ(semTake(&storage, NO_WAIT), OK);
    EXPECT_EQ(semTake(&storage, NO_WAIT), ERROR);
    EXPECT_EQ(semTerminate(&storage), OK);
    // The storage is still there after semTerminate(), so the refusal has to come from the state
    // of the record.
    EXPECT_EQ(semTake(&storage, NO_WAIT), ERROR);
}

// Sixteen tasks take and give one counting semaphore at once: no take is ever granted beyond
// the gives plus the initial count, and no unit is lost.
TEST_F(OsSem, CountingUnderSixteenTasksNeverOverGrants) {
    constexpr int kInitial = 3, kGivers = 8, kTakers = 8, kGivesEach = 200;
    SEM_ID c = semCCreate(0, kInitial);
    std::atomic<int> gives{0}, takes{0}, overGrants{0}, giversDone{0}, takersDone{0};
    for (int g = 0; g < kGivers; ++g) {
        ASSERT_NE(spawn("tGiver", 70, [&] {
                      for (int k = 0; k < kGivesEach; ++k) {
                          gives.fetch_add(1);   // counted before the give can be taken
                          semGive(c);
                          if (k % 16 == 0) taskDelay(0);
                      }
                      giversDone.fetch_add(1);
                  }),
                  ERROR);
    }
    for (int t = 0; t < kTakers; ++t) {
        ASSERT_NE(spawn("tTaker", 70, [&] {
                      for (int idle = 0; idle < 20;) {
                          if (semTake(c, 1) == OK) {
                              int n = takes.fetch_add(1) + 1;
                              // Gives are counted before they are made and takes after they
                              // succeed, so a correct semaphore can only make n look too small.
                              // With no give counted yet, a fourth take has n = 4 against a limit
                              // of 3 and is an over-grant.
                              if (n > gives.load() + kInitial) overGrants.fetch_add(1);
                              idle = 0;
                          } else if (giversDone.load() == kGivers) {
                              // Time-outs count only after the last giver has finished, and a
                              // successful take starts the count again. A taker therefore leaves
                              // after 20 empty takes in a row, not during a lull between gives.
                              ++idle;
                          }
                      }
                      takersDone.fetch_add(1);
                  }),
                  ERROR);
    }
    ASSERT_TRUE(eventually([&] { return takersDone.load() == kTakers; }, 60000));
    EXPECT_EQ(overGrants.load(), 0);
    int left = 0;
    while (semTake(c, NO_WAIT) == OK) ++left;
    // Units that the takers left behind were drained into left, so the sum must be 8 * 200 + 3 =
    // 1603. A smaller sum means a lost unit, a larger one an invented unit.
    EXPECT_EQ(takes.load() + left, kGivers * kGivesEach + kInitial);
    semDelete(c);
}

}  // namespace

namespace {

// Global because the interrupt routine is a plain function and is connected with a null argument.
// It must be set before the routine is connected.
SEM_ID g_isrSem = nullptr;
std::atomic<int> g_isrGives{0};
void giveFromInterrupt(void*) {
    semGive(g_isrSem);
    ++g_isrGives;
}

// A task holds the task lock and then masks interrupts while an interrupt routine gives a
// semaphore: the give must not need the task lock, or each would wait for the other.
TEST(OsSemInterrupt, AGiveAtInterruptLevelNeedsNotTheTaskLock) {
    ostest::boot();
    constexpr int kVector = 77;
    g_isrSem = semBCreate(0, SEM_EMPTY);
    ASSERT_EQ(intConnect(kVector, giveFromInterrupt, nullptr), 0);
    std::atomic<int> result{99};
    int tid = ostest::spawn("tLockMask", 70, [&] {
        taskLock();
        host::raiseInterrupt(kVector);
        // Not a wait of the system: the task keeps the task lock while the routine runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint32_t level = intLock();
        intUnlock(level);
        taskUnlock();
        // The limit of 100 ticks turns a lost give into an ERROR result instead of an endless
        // wait.
        result = semTake(g_isrSem, 100);
    });
    ASSERT_NE(tid, ERROR);
    EXPECT_TRUE(eventually([&] { return result.load() != 99; }, 10000)) << "deadlocked";
    EXPECT_EQ(result.load(), OK);
    EXPECT_EQ(g_isrGives.load(), 1);
    intDisconnect(kVector, giveFromInterrupt, nullptr);
}

}  // namespace
