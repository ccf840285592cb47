// Heap, semaphores, threads and mutexes of the operating-system layer under the zk names.
#include <cerrno>
#include <cstdlib>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/zk/zk_private.h"

namespace {

// Waiters queue by priority, which priority inheritance requires. Delete safety keeps a task from
// being deleted while it holds the mutex, which would leave the mutex locked for good.
constexpr int kMutexOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;
constexpr int kMicrosecondsPerSecond = 1000000;

zkStatus_t semStatus(int error) {
    return error == OS_ERR_TIMEOUT ? ZK_ST_TIMEOUT : ZK_ST_FAILURE;
}

// Ng: 0, or -1 with errno from the classic status.
int ngResult(zkStatus_t status, int busyErrno = ZK_NG_EBUSY) {
    if (status == ZK_ST_OK) return 0;
    // Whatever is neither a timeout nor a busy mutex becomes ZK_NG_EOSFAIL, so the finer cause is
    // not visible to an Ng caller.
    errno = status == ZK_ST_TIMEOUT       ? ZK_NG_ETIMEDOUT
            : status == ZK_ST_MUTEX_BUSY ? busyErrno
                                           : ZK_NG_EOSFAIL;
    return -1;
}

// No timeout means waiting forever, while a negative one means not waiting at all. The sign is
// tested before the conversion to unsigned fields, where -1 would become a wait of many years.
int timevalToTicks(const vx::timeval* t) {
    if (!t) return WAIT_FOREVER;
    if (t->tv_sec < 0 || t->tv_usec < 0) return 0;
    zkTimeout_t z{uint32_t(t->tv_sec), uint32_t(t->tv_usec)};
    return zkTimeoutToTicks(&z);
}

// taskSpawn hands over ten integers, so the entry point and its argument travel in the first two
// and are turned back into pointers here. When the entry returns, the task ends.
int threadTrampoline(intptr_t entry, intptr_t argument, intptr_t, intptr_t, intptr_t, intptr_t,
                     intptr_t, intptr_t, intptr_t, intptr_t) {
    reinterpret_cast<zkThreadEntry_t>(entry)(reinterpret_cast<void*>(argument));
    return 0;
}

}  // namespace

extern "C" {

void* zkOSMalloc(size_t size) { return malloc(size); }
void zkOSFree(void* p) { free(p); }
void* zkOSRealloc(void* p, size_t size) { return realloc(p, size); }
void* zkOSCalloc(size_t count, size_t size) { return calloc(count, size); }

int zkTimeoutToTicks(const zkTimeout_t* timeout) {
    if (!timeout) return WAIT_FOREVER;
    int64_t rate = sysClkRateGet();
    // At 60 ticks a second one tick is 16666 microseconds, so 2 seconds and 500000 microseconds
    // give 120 + 30 = 150. Parts of a tick are dropped: 10000 microseconds give 0, which is no
    // wait. The sum is 64-bit, since seconds times rate can exceed an int.
    int64_t ticks = int64_t(timeout->seconds) * rate +
                    int64_t(timeout->microseconds) / (kMicrosecondsPerSecond / rate);
    // Cut to the largest int. Without this a long timeout could wrap to a negative number, and -1
    // is WAIT_FOREVER.
    return ticks > 0x7FFFFFFF ? 0x7FFFFFFF : int(ticks);
}

// For a binary semaphore the count only says full or empty, so 3 means the same as 1; any other
// kind starts with exactly the count given.
zkStatus_t zkOSSemCreate(zkSem_t* sem, int kind, int initialCount) {
    if (!sem) return ZK_ST_FAILURE;
    *sem = kind == ZK_SEM_BINARY ? semBCreate(SEM_Q_PRIORITY, initialCount ? SEM_FULL : SEM_EMPTY)
                                 : semCCreate(SEM_Q_PRIORITY, initialCount);
    return *sem ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkOSSemDestroy(zkSem_t* sem) {
    // The handle is cleared only after the deletion has worked, so on failure the caller still has
    // it.
    if (!sem || semDelete(*sem) != OK) return ZK_ST_FAILURE;
    *sem = nullptr;
    return ZK_ST_OK;
}

zkStatus_t zkOSSemPost(zkSem_t sem) { return semGive(sem) == OK ? ZK_ST_OK : ZK_ST_FAILURE; }

zkStatus_t zkOSSemWait(zkSem_t sem) {
    return semTake(sem, WAIT_FOREVER) == OK ? ZK_ST_OK : semStatus(errno);
}

zkStatus_t zkOSSemTryWait(zkSem_t sem) {
    return semTake(sem, NO_WAIT) == OK ? ZK_ST_OK : semStatus(errno);
}

// A null timeout waits forever, and one shorter than a tick does not wait.
zkStatus_t zkOSSemTimedWait(zkSem_t sem, const zkTimeout_t* timeout) {
    return semTake(sem, zkTimeoutToTicks(timeout)) == OK ? ZK_ST_OK : semStatus(errno);
}

zkStatus_t zkOSThreadCreate(int* id, const char* name, int priority, int stackSize,
                            zkThreadEntry_t entry, void* argument) {
    // A null entry is refused before a task exists, since the trampoline would otherwise call
    // through a null pointer.
    int tid = entry ? taskSpawn(name, priority, 0, stackSize, threadTrampoline,
                                reinterpret_cast<intptr_t>(entry),
                                reinterpret_cast<intptr_t>(argument), 0, 0, 0, 0, 0, 0, 0, 0)
                    : ERROR;
    // Written after the spawn, so a new thread of higher priority may run before *id is set; it
    // should ask zkOSThreadSelf for its own id.
    if (id) *id = tid == ERROR ? 0 : tid;
    return tid == ERROR ? ZK_ST_FAILURE : ZK_ST_OK;
}

// Task 0 stands for the calling task, so this does not return.
void zkOSThreadExit(void) { taskDelete(0); }

int zkOSThreadSelf(void) { return taskIdSelf(); }

zkStatus_t zkOSThreadDelay(const zkTimeout_t* timeout) {
    // Refused here because zkTimeoutToTicks turns null into WAIT_FOREVER, which is no meaningful
    // delay.
    if (!timeout) return ZK_ST_FAILURE;
    return taskDelay(zkTimeoutToTicks(timeout)) == OK ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkOSThreadMutexCreate(zkMutex_t* mutex) {
    if (!mutex) return ZK_ST_FAILURE;
    *mutex = semMCreate(kMutexOptions);
    return *mutex ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkOSThreadMutexDestroy(zkMutex_t* mutex) {
    if (!mutex || !*mutex) return ZK_ST_FAILURE;
    // Held by another task: refused, so that its owner does not give a deleted mutex.
    if (semTake(*mutex, NO_WAIT) != OK) return ZK_ST_MUTEX_BUSY;
    // The mutex is held by the caller at this point, so no other task can be inside the section it
    // guards. A successful deletion ends that hold as well, which is why there is no give.
    if (semDelete(*mutex) != OK) return ZK_ST_FAILURE;
    *mutex = nullptr;
    return ZK_ST_OK;
}

// With an endless wait there is no timeout to report, so every error is a plain failure. The owner
// may lock again, and must then unlock as many times.
zkStatus_t zkOSThreadMutexLock(zkMutex_t mutex) {
    return semTake(mutex, WAIT_FOREVER) == OK ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkOSThreadMutexTryLock(zkMutex_t mutex) {
    if (semTake(mutex, NO_WAIT) == OK) return ZK_ST_OK;
    // With no waiting allowed, a timeout can only mean that another task holds the mutex.
    return errno == OS_ERR_TIMEOUT ? ZK_ST_MUTEX_BUSY : ZK_ST_FAILURE;
}

// Only the task that locked the mutex can unlock it; the give fails for others.
zkStatus_t zkOSThreadMutexUnlock(zkMutex_t mutex) {
    return semGive(mutex) == OK ? ZK_ST_OK : ZK_ST_FAILURE;
}

int zkNgOSSemCreate(zkSem_t* sem, int kind, int initialCount) {
    return ngResult(zkOSSemCreate(sem, kind, initialCount));
}
int zkNgOSSemDestroy(zkSem_t* sem) { return ngResult(zkOSSemDestroy(sem)); }
int zkNgOSSemPost(zkSem_t sem) { return ngResult(zkOSSemPost(sem)); }
int zkNgOSSemWait(zkSem_t sem) { return ngResult(zkOSSemWait(sem)); }
// Calls semTake itself instead of zkOSSemTryWait, because a semaphore that is not available must
// give ZK_NG_EAGAIN here, while ngResult would turn the timeout status into ZK_NG_ETIMEDOUT.
int zkNgOSSemTryWait(zkSem_t sem) {
    if (semTake(sem, NO_WAIT) == OK) return 0;
    errno = errno == OS_ERR_TIMEOUT ? ZK_NG_EAGAIN : ZK_NG_EOSFAIL;
    return -1;
}
// Takes a timeval, whose signed fields need timevalToTicks; running out of time gives -1 with
// ZK_NG_ETIMEDOUT.
int zkNgOSSemTimedWait(zkSem_t sem, const vx::timeval* timeout) {
    if (semTake(sem, timevalToTicks(timeout)) == OK) return 0;
    return ngResult(semStatus(errno));
}
int zkNgOSThreadCreate(int* id, const char* name, int priority, int stackSize,
                       zkThreadEntry_t entry, void* argument) {
    return ngResult(zkOSThreadCreate(id, name, priority, stackSize, entry, argument));
}
void zkNgOSThreadExit(void) { zkOSThreadExit(); }
int zkNgOSThreadSelf(void) { return taskIdSelf(); }
// Null is an error here although timevalToTicks would accept it as an endless wait. Negative
// fields become a delay of 0 ticks, which only lets other ready tasks of the same priority run.
int zkNgOSThreadDelay(const vx::timeval* timeout) {
    if (!timeout) {
        errno = ZK_NG_EINVAL;
        return -1;
    }
    return taskDelay(timevalToTicks(timeout)) == OK ? 0 : ngResult(ZK_ST_FAILURE);
}
int zkNgOSThreadMutexCreate(zkMutex_t* mutex) { return ngResult(zkOSThreadMutexCreate(mutex)); }
// A mutex held by another task gives -1 with ZK_NG_EBUSY, the default busy error of ngResult, and
// the handle stays usable.
int zkNgOSThreadMutexDestroy(zkMutex_t* mutex) {
    return ngResult(zkOSThreadMutexDestroy(mutex));
}
int zkNgOSThreadMutexLock(zkMutex_t mutex) { return ngResult(zkOSThreadMutexLock(mutex)); }
int zkNgOSThreadMutexTryLock(zkMutex_t mutex) { return ngResult(zkOSThreadMutexTryLock(mutex)); }
int zkNgOSThreadMutexUnlock(zkMutex_t mutex) { return ngResult(zkOSThreadMutexUnlock(mutex)); }

}  // extern "C"
