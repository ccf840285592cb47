// Task creation and deletion, and the deletion task "TDelete".
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os_private.h"

namespace {

constexpr int kDeletePriority = 20;
constexpr int kDeleteStack = 8192;
constexpr int kDeleteRing = 100;
constexpr int kDeleteWords = 2;
constexpr int kNameCounterWrap = 65536;
// How long "TDelete" waits for a killed task's thread to end before leaving the record to it.
constexpr uint32_t kExitWaitTicks = 1000;

UThreadInfo* taskDeleteInfo = nullptr;
std::atomic<unsigned> taskNameCounter{0};

// 0, 1, 2 ... and 0 again after 65535 (the counter's own wrap is a multiple of that).
int nextTaskNumber() { return static_cast<int>(taskNameCounter.fetch_add(1) % kNameCounterWrap); }

// Lets go of the record once the thread is gone, whichever way it went.
struct ExitGuard {
    WindTcb* tcb;
    ~ExitGuard() {
        {
            LibGuard g;
            tcb->errnoPtr = nullptr;
        }
        if (tcb->life.exchange(TCB_EXITED) == TCB_ORPHANED) {
            tcbRelease(tcb);
            return;
        }
        ezjSemGive(tcb->exitSem);   // last touch: "TDelete" frees the record after this
    }
};

[[noreturn]] void waitForRemoval() {
    for (;;) ezjTaskDelay(EZJ_WAIT_FOREVER_ABOVE);
}

void taskInitTask(void* argument) {
    auto* tcb = static_cast<WindTcb*>(argument);
    ExitGuard guard{tcb};
    StartBlock* sb = tcb->start;
    ezjSemTake(sb->go, HOST_WAIT_FOREVER);
    setThreadTcb(tcb);
    {
        LibGuard g;
        tcb->errnoPtr = &errno;
    }
    ezjSemGive(sb->started);
    ezjSemTake(sb->go, HOST_WAIT_FOREVER);
    ezjSemDestroy(sb->go);
    sb->go = nullptr;
    const intptr_t* a = sb->args;
    int rv = sb->entry(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    tcb->returnValue = rv;
    taskDelete(0);
    waitForRemoval();
}

void taskDeleteUtility(const intptr_t* words) {
    auto* t = reinterpret_cast<WindTcb*>(words[0]);
    auto done = reinterpret_cast<SEM_ID>(words[1]);
    semTake(t->safeSem, WAIT_FOREVER);   // waits while the target is delete-safe
    tableRemove(t);
    ezjTaskDelete(t->tid);
    bool suspended;
    {
        LibGuard g;
        suspended = t->suspended;
    }
    if (suspended) ezjTaskResume(t->tid);   // a suspended task must reach a wait to die
    bool ended = ezjSemTake(t->exitSem, kExitWaitTicks) == 0;
    if (!ended) {
        if (t->life.exchange(TCB_ORPHANED) == TCB_EXITED) {
            ezjSemTake(t->exitSem, HOST_WAIT_FOREVER);   // its give is imminent
            ended = true;
        } else {
            kkprintf("TDelete: task %s has not ended; its record is freed when it does\n", t->name);
        }
    }
    if (ended) tcbRelease(t);
    if (done) semGive(done);
}

void freeStartBlock(StartBlock* sb) {
    if (!sb) return;
    if (sb->started) ezjSemDestroy(sb->started);
    if (sb->go) ezjSemDestroy(sb->go);
    cacheDmaFree(sb);
}

int spawnFailed(WindTcb* tcb, StartBlock* sb) {
    if (tcb) {
        tcb->start = nullptr;
        tcbRelease(tcb);
    }
    freeStartBlock(sb);
    errno = OS_ERR_FAILED;
    return ERROR;
}

int postDeletion(WindTcb* t, SEM_ID done) {
    const intptr_t words[kDeleteWords] = {reinterpret_cast<intptr_t>(t), reinterpret_cast<intptr_t>(done)};
    bool told = false;
    while (utilityProducer(taskDeleteInfo, words) != OK) {
        // The ring drains as "TDelete" works; waiting for room beats losing the deletion.
        if (!told) kkprintf("Task Delete Overflow, %x %d, suspending...\n",
                            static_cast<unsigned>(reinterpret_cast<uintptr_t>(t)), t->tid);
        told = true;
        taskDelay(1);
    }
    return OK;
}

}  // namespace

extern "C" {

int taskLibInit(void) {
    if (taskTableReady()) return OK;
    if (hooksInit() != OK || taskTableInit() != OK) return ERROR;
    taskDeleteInfo = utilityInit(taskDeleteUtility, kDeleteRing, kDeleteWords);
    if (!taskDeleteInfo) return ERROR;
    int tid = taskSpawn("TDelete", kDeletePriority, 0, kDeleteStack, utilityConsumer,
                        reinterpret_cast<intptr_t>(taskDeleteInfo), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Without the devices the tasks keep the process's own descriptors 0, 1 and 2.
    if (iosStdDevicesInit() != 0) kkprintf("taskLibInit: no standard stream devices\n");
    return tid == ERROR ? ERROR : OK;
}

int taskSpawn(const char* name, int priority, int options, int stackSize, FUNCPTR entry,
              intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6,
              intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10) {
    if (!entry || !taskTableReady()) {
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    char autoName[16];
    if (!name) {
        snprintf(autoName, sizeof autoName, "task%d", nextTaskNumber());
        name = autoName;
    }
    auto* sb = static_cast<StartBlock*>(cacheDmaMalloc(sizeof(StartBlock)));
    if (!sb) return spawnFailed(nullptr, nullptr);
    memset(sb, 0, sizeof *sb);
    sb->started = ezjSemCreate(0);
    sb->go = ezjSemCreate(0);
    sb->entry = entry;
    const intptr_t args[TASK_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    memcpy(sb->args, args, sizeof args);
    WindTcb* tcb = tcbNew(name);
    if (!sb->started || !sb->go || !tcb) return spawnFailed(tcb, sb);
    tcb->priority = priority;
    tcb->options = options;
    tcb->stackSize = stackSize;
    tcb->entry = entry;
    tcb->start = sb;
    tcb->safeSem = semMCreate(0);
    if (!tcb->safeSem) return spawnFailed(tcb, sb);

    int tid = ezjTaskSpawn(tcb->name, priority, options, stackSize, taskInitTask, tcb);
    if (tid < 0) {
        kkprintf("taskSpawn: ezjTaskSpawn Failed!\n");
        return spawnFailed(tcb, sb);
    }
    tcb->tid = tid;
    if (!tableEnter(tcb)) {
        kkprintf("Task Table overflow, suspending...\n");
        // The thread waits for "go" and ends at once when killed there.
        tcb->life.store(TCB_ORPHANED);
        ezjTaskDelete(tid);
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    ezjSemGive(sb->go);
    int levels = taskReleaseLock();
    ezjSemTake(sb->started, HOST_WAIT_FOREVER);
    runCreateHooks(tcb);
    taskRelock(levels);
    ezjSemDestroy(sb->started);
    sb->started = nullptr;
    ezjSemGive(sb->go);
    return static_cast<int>(reinterpret_cast<uintptr_t>(tcb));
}

int taskDelete(int tid) {
    if (tid == ERROR) {
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    WindTcb* self = tcbSelf();
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    if (t->external || !taskDeleteInfo) {
        errno = OS_ERR_FAILED;   // host threads are not ours to end
        return ERROR;
    }
    {
        LibGuard g;
        if (t->deleting) {
            errno = OS_ERR_FAILED;
            return ERROR;
        }
        t->deleting = true;
    }
    if (t == self) {
        while (self->safeCount > 0) taskUnsafe();
        runDeleteHooks(t);
        postDeletion(t, nullptr);
        taskReleaseLock();   // the lock dies with the task, not held by its record
        waitForRemoval();
    }
    SEM_ID done = semBCreate(0, SEM_EMPTY);
    if (!done) {
        LibGuard g;
        t->deleting = false;
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    runDeleteHooks(t);
    postDeletion(t, done);
    semTake(done, WAIT_FOREVER);
    semDelete(done);
    return OK;
}

}  // extern "C"

namespace vx {

void exit(int status) {
    taskSetReturnValue(0, status);
    taskDelete(0);
    waitForRemoval();   // only a host thread gets here
}

}  // namespace vx
