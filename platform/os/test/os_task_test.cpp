// Tasks: spawn handshake, deletion (of oneself, of a task blocked in a wait, of a safe task),
// task lock, suspension, priorities, errno and standard descriptors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/io.h"
#include "platform/os/test/os_test_support.h"

namespace {

using ostest::eventually;
using ostest::spawn;

// Runs lambdas as tasks and watches them from the test thread through atomics, covering their life
// from the create hooks to the release of their record. Many of these lambdas capture the test's
// locals by reference, so a test waits for gone(), deletes the task or sees its last write before
// those locals go out of scope. Gates, which are empty semaphores, keep tasks alive while their
// names, priorities or errno are examined. The tests for console output and for a full table stand
// outside the fixture and boot the system themselves.
class OsTask : public ::testing::Test {
protected:
    void SetUp() override { ostest::boot(); }
};

// Globals, because a hook is a plain function that receives only the control block. The block's
// address cast to int is the task id, so it can be compared with taskIdSelf().
std::atomic<int> g_hookedTcb{0};
std::atomic<int> g_entrySawHook{0};

void recordCreate(WIND_TCB* tcb) { g_hookedTcb = static_cast<int>(reinterpret_cast<uintptr_t>(tcb)); }

TEST_F(OsTask, EntryRunsOnlyAfterTheCreateHooks) {
    ASSERT_EQ(taskCreateHookAdd(recordCreate), OK);
    // Cleared between adding the hook and spawning, so that a block recorded earlier cannot be
    // mistaken for the one of this task.
    g_hookedTcb = 0;
    std::atomic<bool> ran{false};
    int tid = spawn("tHooked", 70, [&] {
        // Equal only if the hook has already run for this very task when its entry starts; a hook
        // that came too late would leave 0 here.
        g_entrySawHook = g_hookedTcb.load() == taskIdSelf();
        ran = true;
    });
    ASSERT_NE(tid, ERROR);
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_EQ(g_entrySawHook.load(), 1);
    EXPECT_EQ(taskCreateHookDelete(recordCreate), OK);
    EXPECT_EQ(taskCreateHookDelete(recordCreate), ERROR);   // no longer listed
    EXPECT_TRUE(ostest::gone(tid));
}

TEST_F(OsTask, NullNamesAreNumberedInOrder) {
    std::vector<std::string> names;
    // The closed gate keeps all three tasks alive, so their names can still be looked up after the
    // loop.
    SEM_ID gate = semBCreate(0, SEM_EMPTY);
    std::vector<int> tids;
    for (int k = 0; k < 3; ++k) {
        int tid = ostest::spawn(nullptr, 70, [gate] { semTake(gate, WAIT_FOREVER); });
        ASSERT_NE(tid, ERROR);
        tids.push_back(tid);
        names.push_back(taskName(tid));
    }
    int first = -1;
    // Unnamed tasks may have been spawned before this test, so only the sequence is checked: if
    // the first is task7, the others must be task8 and task9.
    ASSERT_EQ(sscanf(names[0].c_str(), "task%d", &first), 1);
    EXPECT_EQ(names[1], "task" + std::to_string(first + 1));
    EXPECT_EQ(names[2], "task" + std::to_string(first + 2));
    EXPECT_EQ(taskNameToId(names[1].c_str()), tids[1]);
    // The flush releases only tasks that are already at the gate. One that arrived later would
    // stay there and never be gone.
    ASSERT_TRUE(eventually([&] { return ostest::takersOf(gate) == 3; }));
    semFlush(gate);
    for (int tid : tids) EXPECT_TRUE(ostest::gone(tid));
    semDelete(gate);
}

TEST_F(OsTask, SelfDeleteNeverReturns) {
    std::atomic<bool> returned{false};
    int tid = spawn("tSelfDel", 70, [&] {
        // Task id 0 means the caller. The flag after it can become true only if the call returns.
        taskDelete(0);
        returned = true;
    });
    ASSERT_NE(tid, ERROR);
    EXPECT_TRUE(ostest::gone(tid));
    EXPECT_FALSE(returned.load());
}

std::atomic<int> g_deletedTcb{0};
void recordDelete(WIND_TCB* tcb) { g_deletedTcb = static_cast<int>(reinterpret_cast<uintptr_t>(tcb)); }

// A task blocked in each kind of wait: deleting it runs the delete hooks, ends the wait and
// gives back its record.
TEST_F(OsTask, DeletingABlockedTaskRunsHooksAndFreesItsRecord) {
    struct Row {
        const char* name;
        std::function<void(SEM_ID)> wait;
    };
    const Row rows[] = {
        {"semTake", [](SEM_ID s) { semTake(s, WAIT_FOREVER); }},
        {"taskDelay", [](SEM_ID) { taskDelay(100000); }},
        {"taskSuspend", [](SEM_ID) { taskSuspend(0); }},
        {"taskLock then semTake", [](SEM_ID s) {
             // In this row the task is deleted after entering a wait with the task lock taken. The
             // lock calls at the end of the loop show that the lock was not left with the dead
             // task.
             taskLock();
             semTake(s, WAIT_FOREVER);
         }},
    };
    ASSERT_EQ(taskDeleteHookAdd(recordDelete), OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SEM_ID never = semBCreate(0, SEM_EMPTY);
        // Measured after the semaphore is made and before the spawn, so the comparison below
        // covers what the task itself took from the heap.
        size_t before = ostest::heapInUse();
        std::atomic<bool> waiting{false}, returned{false};
        auto wait = row.wait;
        int tid = spawn("tBlocked", 70, [&, wait] {
            waiting = true;
            wait(never);
            returned = true;
        });
        ASSERT_NE(tid, ERROR);
        ASSERT_TRUE(eventually([&] { return waiting.load(); }));
        // The flag is set just before the wait starts, so the task gets a little time to block.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(taskDelete(tid), OK);
        // Read without polling: the delete hook must have run, and the id must have become
        // invalid, by the time taskDelete() returns.
        EXPECT_EQ(g_deletedTcb.load(), tid);
        EXPECT_EQ(taskIdVerify(tid), ERROR);
        EXPECT_FALSE(returned.load());
        // The spawn's copy of the lambda leaks (the task never returned); the task's own
        // record, semaphores and start block do not.
        EXPECT_TRUE(eventually([&] { return ostest::heapInUse() <= before; }))
            << ostest::heapInUse() - before << " bytes kept";
        // Nobody holds the task lock after the deleted holder.
        EXPECT_EQ(taskLock(), OK);
        EXPECT_EQ(taskUnlock(), OK);
        semDelete(never);
    }
    EXPECT_EQ(taskDeleteHookDelete(recordDelete), OK);
}

TEST_F(OsTask, SafeTaskIsDeletedOnlyWhenItBecomesUnsafe) {
    SEM_ID release = semBCreate(0, SEM_EMPTY);
    std::atomic<bool> safe{false}, unsafeDone{false};
    int tid = spawn("tSafe", 70, [&] {
        taskSafe();
        taskSafe();   // nested: the second level keeps it safe
        safe = true;
        semTake(release, WAIT_FOREVER);
        taskUnsafe();
        taskUnsafe();
        unsafeDone = true;
        taskDelay(100000);
    });
    ASSERT_NE(tid, ERROR);
    ASSERT_TRUE(eventually([&] { return safe.load(); }));
    std::atomic<int> result{99};
    // Deleting a safe task blocks the caller, so a separate host thread does it and the test
    // thread stays free to open the gate.
    std::thread deleter([&] { result = taskDelete(tid); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), 99) << "deleted while safe";
    EXPECT_EQ(taskIdVerify(tid), OK);
    // The task now leaves both safe levels, from 2 to 1 to 0, and only the last step lets the
    // waiting deletion go on.
    semGive(release);
    deleter.join();
    EXPECT_EQ(result.load(), OK);
    // The deletion does not cut the task off inside its last taskUnsafe(): it still sets this flag
    // and ends in the delay that follows.
    EXPECT_TRUE(unsafeDone.load());
    EXPECT_EQ(taskIdVerify(tid), ERROR);
    semDelete(release);
}

TEST_F(OsTask, ANameLookupNeverReadsARecordBeingFreed) {
    // Host threads that call the library get records that the next thread with their host id
    // frees, and spawned tasks end and free theirs, while another task looks names up.
    std::atomic<bool> done{false};
    // The name matches no task, so each lookup compares it with the name of every record in the
    // table and would touch one that was being freed.
    std::thread looker([&] {
        while (!done.load()) EXPECT_EQ(taskNameToId("tNoSuchTaskName"), ERROR);
    });
    for (int k = 0; k < 200; ++k) {
        // Asking for its id makes the library create and enter a record for the new thread. The
        // record stays in its slot when the thread ends, until another thread with the same host
        // id replaces it.
        std::thread([] { EXPECT_NE(taskIdSelf(), 0); }).join();
        if (k % 20 == 0) {
            int tid = spawn("tShortLived", 70, [] {});
            EXPECT_NE(tid, ERROR);
            EXPECT_TRUE(ostest::gone(tid));
        }
    }
    done = true;
    looker.join();
}

TEST_F(OsTask, DeleteOfAnUnknownTaskFails) {
    errno = 0;
    EXPECT_EQ(taskDelete(ERROR), ERROR);
    EXPECT_EQ(errno, OS_ERR_FAILED);
    int bogus = taskIdSelf() + 8;   // inside the heap, but no task
    EXPECT_EQ(taskDelete(bogus), ERROR);
    EXPECT_EQ(taskIdVerify(bogus), ERROR);
}

TEST_F(OsTask, TaskLockIsGivenUpDuringADelayAndHeldAgainAfter) {
    std::atomic<bool> holderDelaying{false}, holderBack{false}, otherLocked{false};
    int tid = spawn("tLocker", 70, [&] {
        taskLock();
        taskLock();
        // Set while the lock is still held, so the other task can get the lock only once the delay
        // has given up both levels.
        holderDelaying = true;
        taskDelay(30);
        holderBack = true;
        taskUnlock();
        taskUnlock();
    });
    ASSERT_NE(tid, ERROR);
    ASSERT_TRUE(eventually([&] { return holderDelaying.load(); }));
    int other = spawn("tOther", 70, [&] {
        taskLock();
        // True only if the lock was obtained before the holder came back from its delay. Had the
        // delay kept even one level, this task would get in after holderBack was set and would
        // record false.
        otherLocked = !holderBack.load();
        taskUnlock();
    });
    ASSERT_NE(other, ERROR);
    EXPECT_TRUE(ostest::gone(other));
    EXPECT_TRUE(otherLocked.load()) << "the delay kept the lock";
    EXPECT_TRUE(ostest::gone(tid));
}

TEST_F(OsTask, UnlockWithoutLockIsRefused) {
    auto& host = testsupport::TestHost::get();
    host.console();
    EXPECT_EQ(taskUnlock(), ERROR);
    EXPECT_NE(host.console().find("taskUnlock() called without taskLock(), current tid="),
              std::string::npos);
}

TEST_F(OsTask, SuspendStopsATaskUntilResumed) {
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    int tid = spawn("tTicker", 70, [&] {
        while (!stop.load()) {
            ++ticks;
            taskDelay(1);
        }
    });
    ASSERT_NE(tid, ERROR);
    // Shows that the loop is turning before it is suspended; otherwise a task that never started
    // would look the same as a stopped one.
    ASSERT_TRUE(eventually([&] { return ticks.load() > 2; }));
    EXPECT_EQ(taskSuspend(tid), OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int frozen = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One turn that was already under way may still be counted. If frozen is 8, then 9 is accepted
    // here, and after the resume the count must pass 11.
    EXPECT_LE(ticks.load(), frozen + 1);
    EXPECT_EQ(taskResume(tid), OK);
    EXPECT_TRUE(eventually([&] { return ticks.load() > frozen + 3; }));
    stop = true;
    EXPECT_TRUE(ostest::gone(tid));
}

TEST_F(OsTask, ATaskSuspendedByAnotherCanBeDeleted) {
    struct Row {
        const char* name;
        bool busy;   // suspended in ordinary code rather than inside a wait
    };
    const Row rows[] = {{"suspended while waiting", false}, {"suspended while running", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::atomic<bool> started{false}, stop{false};
        bool busy = r.busy;
        int tid = spawn("tVictim", 70, [&, busy] {
            started = true;
            while (!stop.load()) {
                // The waiting variant never sees stop and is deleted inside this delay. The busy
                // one spins without any wait, so it can end only by leaving the loop.
                if (!busy) taskDelay(100000);
            }
        });
        ASSERT_NE(tid, ERROR);
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(taskSuspend(tid), OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (busy) stop = true;   // a running task dies at its next wait: give it one
        EXPECT_EQ(taskDelete(tid), OK);
        EXPECT_EQ(taskIdVerify(tid), ERROR);
    }
}

TEST_F(OsTask, PriorityReadsBackAsSet) {
    SEM_ID gate = semBCreate(0, SEM_EMPTY);
    int tid = spawn("tPrio", 5, [gate] { semTake(gate, WAIT_FOREVER); });
    ASSERT_NE(tid, ERROR);
    struct Row {
        int set;
        int result;
        int readBack;
    };
    // The rows build on each other: 0 and 255 are the ends of the accepted range, and the refused
    // values 256 and -1 must leave the 255 set just before them.
    const Row rows[] = {{5, OK, 5}, {0, OK, 0}, {69, OK, 69}, {255, OK, 255}, {256, ERROR, 255},
                        {-1, ERROR, 255}};
    int p = -1;
    EXPECT_EQ(taskPriorityGet(tid, &p), OK);
    EXPECT_EQ(p, 5);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.set);
        EXPECT_EQ(taskPrioritySet(tid, r.set), r.result);
        EXPECT_EQ(taskPriorityGet(tid, &p), OK);
        EXPECT_EQ(p, r.readBack);
    }
    semGive(gate);
    EXPECT_TRUE(ostest::gone(tid));
    semDelete(gate);
}

TEST_F(OsTask, ErrnoBelongsToEachTask) {
    SEM_ID gate = semBCreate(0, SEM_EMPTY);
    std::atomic<int> seen{0};
    int tid = spawn("tErrno", 70, [&, gate] {
        errno = 0x1234;
        semTake(gate, WAIT_FOREVER);
        seen = errno;
    });
    ASSERT_NE(tid, ERROR);
    // The task stores its value and then blocks, so seeing 0x1234 from outside shows that the
    // task's own errno is being read, not the caller's.
    ASSERT_TRUE(eventually([&] { return errnoOfTaskGet(tid) == 0x1234; }));
    // A value of its own in the test thread, to show that setting another task's errno leaves the
    // caller's alone.
    errno = 7;
    EXPECT_EQ(errnoOfTaskSet(tid, 0x5678), OK);
    EXPECT_EQ(errno, 7);
    EXPECT_EQ(errnoOfTaskGet(tid), 0x5678);   // another task's word is read through the library
    semGive(gate);
    EXPECT_TRUE(eventually([&] { return seen.load() != 0; }));
    // The task reads its errno after the wait, so the value set from outside must also survive a
    // take that succeeds.
    EXPECT_EQ(seen.load(), 0x5678);
    EXPECT_TRUE(ostest::gone(tid));
    semDelete(gate);
}

TEST_F(OsTask, StandardDescriptors) {
    struct Row {
        const char* name;
        int n;
        int result;
        int error;
    };
    const Row rows[] = {{"input", STD_IN, OK, 0}, {"error", STD_ERR, OK, 0},
                        {"index 3", 3, ERROR, OS_ERR_BAD_STD_FD}, {"index -1", -1, ERROR, OS_ERR_BAD_STD_FD}};
    // The descriptors belong to the test thread's own record, which later tests may share, so they
    // are put back at the end.
    const int saved[3] = {taskGetStdFd(0, STD_IN), taskGetStdFd(0, STD_OUT), taskGetStdFd(0, STD_ERR)};
    const int savedGlobal = taskGetGlobStdFd(STD_OUT);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        errno = 0;
        // Folds any return other than OK into ERROR, so that the result column needs only these
        // two values.
        EXPECT_EQ(taskSetStdFd(0, r.n, 40) == OK ? OK : ERROR, r.result);
        EXPECT_EQ(errno, r.error);
        if (r.result == OK) EXPECT_EQ(taskGetStdFd(0, r.n), 40);
    }
    // A global descriptor reaches every task, and tasks spawned later start with it.
    EXPECT_EQ(taskSetGlobStdFd(STD_OUT, 41), OK);
    // Only the global descriptor was set, yet the caller's own one reads 41, because the call also
    // changes the tasks that already exist.
    EXPECT_EQ(taskGetStdFd(0, STD_OUT), 41);
    std::atomic<int> childOut{0};
    int tid = spawn("tStd", 70, [&] { childOut = taskGetStdFd(0, STD_OUT); });
    ASSERT_NE(tid, ERROR);
    EXPECT_TRUE(eventually([&] { return childOut.load() == 41; }));
    // The global one is restored first because setting it overwrites each task's own output
    // descriptor. In the other order it would replace the value just put back from saved.
    EXPECT_EQ(taskSetGlobStdFd(STD_OUT, savedGlobal), OK);
    for (int n = STD_IN; n <= STD_ERR; ++n) EXPECT_EQ(taskSetStdFd(0, n, saved[n]), OK);
}

TEST_F(OsTask, DeletionTaskRunsOnce) {
    int tid = taskNameToId("TDelete");
    ASSERT_NE(tid, ERROR);
    int p = -1;
    EXPECT_EQ(taskPriorityGet(tid, &p), OK);
    EXPECT_EQ(p, 20);
    // Starting the library again must return OK and leave the deletion task under the same id.
    EXPECT_EQ(taskLibInit(), OK);   // a second start changes nothing
    EXPECT_EQ(taskNameToId("TDelete"), tid);
}

TEST_F(OsTask, UtilityRingHoldsOneLessThanItsSize) {
    // Static, because the consumer function is a lambda without captures and could not reach
    // ordinary locals.
    static std::vector<intptr_t> served;
    static std::atomic<int> count{0};
    served.clear();
    // The consumer appends and publishes the count; the test reads only below the count.
    UThreadInfo* info = utilityInit(
        [](const intptr_t* w) {
            // Packs both words into one number, so {2, 2} is recorded as 22 and {4, 4} as 44.
            served.push_back(w[0] * 10 + w[1]);
            count.store(int(served.size()));
        },
        4, 2);
    ASSERT_NE(info, nullptr);
    const intptr_t m[][2] = {{1, 1}, {2, 2}, {1, 3}, {4, 4}};
    EXPECT_EQ(utilityProducer(info, m[0]), OK);
    EXPECT_EQ(utilityProducer(info, m[1]), OK);
    EXPECT_EQ(utilityProducer(info, m[2]), OK);
    EXPECT_EQ(utilityProducer(info, m[3]), ERROR);   // full at size - 1
    // Cancels by the first word: {1, 1} and {1, 3} go and {2, 2} stays. The consumer is spawned
    // only afterwards, so it cannot have served a cancelled message, and the count first stops at
    // 1.
    EXPECT_EQ(utilityCancel(info, 1), OK);
    int tid = taskSpawn("tUtil", 70, 0, 8192, utilityConsumer, reinterpret_cast<intptr_t>(info), 0, 0,
                        0, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(tid, ERROR);
    EXPECT_TRUE(eventually([] { return count.load() == 1; }));
    EXPECT_EQ(utilityProducer(info, m[3]), OK);
    EXPECT_TRUE(eventually([] { return count.load() == 2; }));
    // The consumer is deleted before the whole vector is compared, so nothing can append to it
    // during the comparison.
    EXPECT_EQ(taskDelete(tid), OK);
    EXPECT_EQ(served, (std::vector<intptr_t>{22, 44}));
}

TEST_F(OsTask, NotProvidedCallsSaySoAndFail) {
    auto& host = testsupport::TestHost::get();
    host.console();
    EXPECT_EQ(taskIdListGet(nullptr, 0), ERROR);
    EXPECT_EQ(taskDeleteForce(taskIdSelf()), ERROR);
    std::string out = host.console();
    EXPECT_NE(out.find("taskIdListGet() is not supported yet!\n"), std::string::npos);
    EXPECT_NE(out.find("taskDeleteForce: Not implemented yet\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(OsStdStreams, AStandardWriteOfATaskReachesTheConsole) {
    ostest::boot();
    auto& host = testsupport::TestHost::get();
    host.console();
    std::atomic<int> written{-1};
    int tid = ostest::spawn("tStdOut", 70, [&] {
        const char text[] = "hello from a task\n";
        // The size leaves out the terminating zero, which makes 18 characters including the
        // newline.
        written = vx::write(taskGetStdFd(0, STD_OUT), text, sizeof text - 1);
    });
    ASSERT_NE(tid, ERROR);
    EXPECT_TRUE(eventually([&] { return written.load() != -1; }));
    EXPECT_EQ(written.load(), 18);
    EXPECT_NE(host.console().find("hello from a task\n"), std::string::npos);
    EXPECT_EQ(vx::isatty(-1), 0);
}

}  // namespace

namespace {

// Spawns until the host has no task record left: the spawn that finds none fails with the
// failure code instead of hanging, and once the tasks are gone spawning works again.
TEST(OsTaskTable, AFullTableRefusesTheSpawn) {
    ostest::boot();
    auto& host = testsupport::TestHost::get();
    host.console();
    SEM_ID gate = semBCreate(0, SEM_EMPTY);
    std::vector<int> tids;
    int refused = 0;
    // The bound lies above the number of slots, so a refusal has to come before the loop runs out.
    for (int k = 0; k < TASK_TABLE_SIZE + 10; ++k) {
        // Cleared before each spawn, so the failure code checked below must come from the spawn
        // that was refused.
        errno = 0;
        int tid = ostest::spawn("tFill", 70, [gate] { semTake(gate, WAIT_FOREVER); });
        if (tid == ERROR) {
            EXPECT_EQ(errno, OS_ERR_FAILED);
            ++refused;
            break;
        }
        tids.push_back(tid);
    }
    EXPECT_EQ(refused, 1);
    // Strictly less, because slot 0 is never used and tasks that were there before, such as the
    // deletion task, hold slots too.
    EXPECT_LT(tids.size(), size_t(TASK_TABLE_SIZE));
    EXPECT_NE(host.console().find("taskSpawn: ezjTaskSpawn Failed!\n"), std::string::npos);
    // Every filler must be at the gate before the single flush, or a latecomer would stay blocked
    // and keep its slot. With so many tasks the wait gets a longer limit.
    ASSERT_TRUE(eventually([&] { return ostest::takersOf(gate) == int(tids.size()); }, 20000));
    semFlush(gate);
    // Waits until each filler has ended, so that the spawn below finds free records again.
    for (int tid : tids) ASSERT_TRUE(ostest::gone(tid));
    int again = ostest::spawn("tAgain", 70, [] {});
    EXPECT_NE(again, ERROR);
    EXPECT_TRUE(ostest::gone(again));
    semDelete(gate);
}

}  // namespace
