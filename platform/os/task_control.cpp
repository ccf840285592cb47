// Task lock, delete safety, suspension, priorities, delays, errno and standard descriptors.
#include <cerrno>
#include <cstring>

#include "platform/io/io.h"
#include "platform/os/os_private.h"

namespace {

// Acts on the calling task's control block, or on the one tcbOf finds for an id. Code about to
// sleep pairs taskReleaseLock with taskRelock, so the task waits with no lock levels held and gets
// the same number back. taskSafe and taskUnsafe go through the task's own safeSem, which the
// deletion task also takes before ending it. Priority, which the semaphore code may lend, and the
// suspended flag change under LibGuard.
std::atomic<WindTcb*> pTaskLockTCB{nullptr};
std::atomic<int> taskUnlocksWithoutLocks{0};
constexpr const char* kDebugConsoleTask = "DBG Console";
constexpr int kMaxPriority = 255;

bool validStd(int n) {
    if (n >= STD_IN && n <= STD_ERR) return true;
    errno = OS_ERR_BAD_STD_FD;
    return false;
}

}  // namespace

extern "C" {

// Only the outermost call saves the scheduler state and names the holder; nested calls just raise
// the depth.
int taskLock(void) {
    WindTcb* self = tcbSelf();
    uint32_t state = host_sched_disable();
    if (self->lockDepth == 0) {
        self->lockState = state;
        pTaskLockTCB.store(self);
    }
    ++self->lockDepth;
    return OK;
}

int taskUnlock(void) {
    WindTcb* self = tcbSelf();
    if (self->lockDepth == 0) {
        ++taskUnlocksWithoutLocks;
        kkprintf("taskUnlock() called without taskLock(), current tid=%d\n", self->tid);
        return ERROR;
    }
    // The holder is cleared before the scheduler state is restored; done afterwards, it could wipe
    // the entry of a task that had locked in between.
    if (--self->lockDepth == 0) pTaskLockTCB.store(nullptr);
    host_sched_restore(self->lockState);
    return OK;
}

// Undoes every level and returns how many there were, for taskRelock. After two taskLock calls it
// unlocks twice and returns 2; with no lock held it returns 0, which makes taskRelock do nothing.
int taskReleaseLock(void) {
    WindTcb* self = tcbSelf();
    int levels = self->lockDepth;
    if (levels == 0) return 0;
    self->lockTrack = levels;
    while (self->lockDepth > 0) taskUnlock();
    if (self->lockDepth != 0)
        kkprintf("taskReleaseLock: ERROR after unlock loop, dispatch(%d), count(%d)\n",
                 host_sched_level(), self->lockDepth);
    return levels;
}

void taskRelock(int levels) {
    if (levels <= 0) return;
    WindTcb* self = tcbSelf();
    for (int k = 0; k < levels; ++k) taskLock();
    if (self->lockDepth != levels)
        kkprintf("taskRelock: ERROR exit dispatch(%d), taskLockTrack(%d)\n", host_sched_level(),
                 self->lockDepth);
    self->lockTrack = 0;
}

void taskLockHolder(void) {
    WindTcb* holder = pTaskLockTCB.load();
    if (!holder) {
        kkprintf("Not locked\n");
        return;
    }
    kkprintf("%x %d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(holder)), holder->tid);
}

int taskDelay(int ticks) {
    int levels = taskReleaseLock();
    ezjTaskDelay(ticks < 0 ? 0 : static_cast<uint32_t>(ticks));
    taskRelock(levels);
    return OK;
}

// Only the first level takes safeSem, and taskDeleteUtility blocks on it until the last taskUnsafe
// gives it back. taskSpawn makes safeSem without SEM_DELETE_SAFE, so this semTake does not call
// back into taskSafe.
int taskSafe(void) {
    WindTcb* self = tcbSelf();
    if (!self->safeSem) return OK;
    if (self->safeCount++ == 0) semTake(self->safeSem, WAIT_FOREVER);
    return OK;
}

int taskUnsafe(void) {
    WindTcb* self = tcbSelf();
    if (self->safeCount <= 0) {
        // Unbalanced: report it, but do not freeze the task over it.
        kkprintf("Task Unsafe ERROR, suspending...\n");
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    if (--self->safeCount == 0 && self->safeSem) semGive(self->safeSem);
    return OK;
}

namespace {
void markSuspended(WindTcb* t, bool on) {
    LibGuard g;
    t->suspended = on;
}
}  // namespace

// The flag is set before the host call: a task suspending itself runs no code until it is resumed,
// and taskResume ignores a task whose flag is clear. If the host call fails, the flag is taken
// back.
int taskSuspend(int tid) {
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    if (t == tcbSelf()) {
        markSuspended(t, true);
        int levels = taskReleaseLock();
        int rc = ezjTaskSuspend(0);
        taskRelock(levels);
        markSuspended(t, false);
        return rc == 0 ? OK : ERROR;
    }
    markSuspended(t, true);
    if (ezjTaskSuspend(t->tid) != 0) {
        markSuspended(t, false);
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    return OK;
}

int taskResume(int tid) {
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    {
        LibGuard g;
        if (!t->suspended) return OK;   // a resume without a suspend must not bank a wake-up
        // Cleared in the same locked step as the test, so of two resumes at once only one reaches
        // the host.
        t->suspended = false;
    }
    return ezjTaskResume(t->tid) == 0 ? OK : ERROR;
}

int taskPrioritySet(int tid, int priority) {
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    LibGuard g;
    // The host is asked first and the record changes only if it agrees. Priorities from 0 to 255
    // are accepted.
    if (priority < 0 || priority > kMaxPriority || ezjTaskPrioritySet(t->tid, priority) != 0) {
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    t->priority = priority;
    return OK;
}

int taskPriorityGet(int tid, int* priority) {
    WindTcb* t = tcbOf(tid);
    if (!t || !priority) {
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    LibGuard g;   // a mutex may be lending the task another priority
    *priority = t->priority;
    return OK;
}

// For another task this is the address of that thread's own errno, or a field in its control block
// when none is recorded. A thread's errno address is good only while the thread lives.
int* taskErrno(int tid) {
    WindTcb* t = tcbOf(tid);
    if (!t) return nullptr;
    if (t == tcbSelf()) return &errno;
    LibGuard g;
    return t->errnoPtr ? t->errnoPtr : &t->errorNumber;
}

int errnoGet(void) { return errno; }

int errnoSet(int value) {
    errno = value;
    return OK;
}

// Another task's errno is read and written without its owner's knowledge, as the interface
// has always done; the race with the owner is the caller's to accept.
#define OTHER_TASK_ERRNO __attribute__((no_sanitize("thread")))

OTHER_TASK_ERRNO int errnoOfTaskGet(int tid) {
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    if (t == tcbSelf()) return errno;
    LibGuard g;
    return t->errnoPtr ? *t->errnoPtr : t->errorNumber;
}

OTHER_TASK_ERRNO int errnoOfTaskSet(int tid, int value) {
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    if (t == tcbSelf()) {
        errno = value;
        return OK;
    }
    LibGuard g;
    if (t->errnoPtr)
        *t->errnoPtr = value;
    else
        t->errorNumber = value;
    return OK;
}

int* __errno(void) { return &errno; }

// A value of 0 stands for the calling task's current errno.
void printErrno(int value) {
    kkprintf("printErrno: errno(0x%x)\n", static_cast<unsigned>(value ? value : errno));
}

int taskSetReturnValue(int tid, int value) {
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    t->returnValue = value;
    return OK;
}

int taskGetReturnValue(int tid, int* value) {
    WindTcb* t = tcbOf(tid);
    if (!t || !value) return ERROR;
    *value = t->returnValue;
    return OK;
}

int taskGetStdFd(int tid, int n) {
    if (!validStd(n)) return ERROR;
    WindTcb* t = tcbOf(tid);
    return t ? t->stdFd[n] : ERROR;
}

int taskSetStdFd(int tid, int n, int fd) {
    if (!validStd(n)) return ERROR;
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    t->stdFd[n] = fd;
    return OK;
}

int taskGetGlobStdFd(int n) { return validStd(n) ? globalStdFd[n] : ERROR; }

// Sets the default and also overwrites the descriptor in each task tcbForEach visits, even one
// redirected earlier with taskSetStdFd.
int taskSetGlobStdFd(int n, int fd) {
    if (!validStd(n)) return ERROR;
    globalStdFd[n] = fd;
    tcbForEach([&](WindTcb* t) { t->stdFd[n] = fd; });
    return OK;
}

int ioTaskStdGet(int tid, int n) { return taskGetStdFd(tid, n); }

int ioTaskStdSet(int tid, int n, int fd) {
    WindTcb* t = tcbOf(tid);
    if (!t) return ERROR;
    if (strcmp(t->name, kDebugConsoleTask) == 0) return OK;   // the console keeps its own
    return taskSetStdFd(tid, n, fd);
}

int ioGlobalStdGet(int n) { return taskGetGlobStdFd(n); }
int ioGlobalStdSet(int n, int fd) { return taskSetGlobStdFd(n, fd); }

}  // extern "C"

namespace vx {

int isatty(int fd) { return vx::ioctl(fd, FIOISATTY, 0) == 1 ? 1 : 0; }

void perror(const char* text) {
    // Saved before printing, since kkprintf may change errno.
    int e = errno;
    kkprintf("errno(0x%x):%s\n", static_cast<unsigned>(e), text ? text : "");
}

}  // namespace vx
