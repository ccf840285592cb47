// Host semaphores: one 32-bit word each, waited on with futexes.
//
// The futex wait runs with asynchronous cancellation, which is safe there because the waiter
// holds no lock of its own during the system call; so a killed task dies inside its wait.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "host/kernel/kernel_private.h"

namespace host::detail {
void markWaiting(int delta);

namespace {

constexpr int32_t kFreeMutex = -1;

int32_t load(volatile int32_t* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }

bool exchangeIf(volatile int32_t* w, int32_t expected, int32_t desired) {
    return __atomic_compare_exchange_n(w, &expected, desired, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

// Waits while *w == seen, until the absolute deadline (0 = none). Returns -1 on time-out.
// The futex's own answers (the word changed, a signal, the deadline) are this wait's business:
// the errno it set is put back, since a semaphore call that succeeds changes no errno. A word
// another task wrote meanwhile (errnoOfTaskSet) stays, as nothing of the futex touched it.
int futexWait(volatile int32_t* w, int32_t seen, uint64_t deadline) {
    const int saved = errno;
    timespec ts{};
    timespec* tsp = nullptr;
    if (deadline) {
        ts.tv_sec = time_t(deadline / 1000000000ull);
        ts.tv_nsec = long(deadline % 1000000000ull);
        tsp = &ts;
    }
    bool cancellable = mayDieInWait();
    int old_type = 0;
    if (cancellable) {
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &old_type);
    }
    long rc = syscall(SYS_futex, const_cast<int32_t*>(w), FUTEX_WAIT_BITSET, seen, tsp, nullptr,
                      FUTEX_BITSET_MATCH_ANY);
    int err = errno;
    if (cancellable) {
        pthread_setcanceltype(old_type, nullptr);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    }
    if (rc == -1) errno = saved;
    return (rc == -1 && err == ETIMEDOUT) ? -1 : 0;
}

void futexWake(volatile int32_t* w) {
    const int saved = errno;
    if (syscall(SYS_futex, const_cast<int32_t*>(w), FUTEX_WAKE, 1, nullptr, nullptr, 0) == -1)
        errno = saved;
}

// One attempt to take the semaphore without waiting.
bool tryTake(volatile int32_t* w) {
    int32_t v = load(w);
    if (v > 0) return exchangeIf(w, v, v - 1);
    if (v == kFreeMutex) return exchangeIf(w, kFreeMutex, -(2 + currentTid()));
    return false;
}

int wait(volatile int32_t* w, uint64_t deadline, bool timed) {
    if (!w) return -1;
    if (tryTake(w)) return 0;
    if (timed && deadline == 0) return HOST_WAIT_TIMEOUT;  // a zero time-out only tries
    uint32_t token = releaseLocks();
    markWaiting(1);
    int result = 0;
    for (;;) {
        int32_t v = load(w);
        if (v > 0 || v == kFreeMutex) {
            if (tryTake(w)) break;
            continue;
        }
        if (timed && monotonicNanos() >= deadline) {
            result = HOST_WAIT_TIMEOUT;
            break;
        }
        futexWait(w, v, timed ? deadline : 0);
    }
    markWaiting(-1);
    reacquireLocks(token);
    return result;
}

}  // namespace
}  // namespace host::detail

extern "C" {

int host_sem_wait(volatile int32_t* sem) {
    HOST_CALL();
    return host::detail::wait(sem, 0, false) == 0 ? 0 : -1;
}

int host_sem_timed_wait(volatile int32_t* sem, uint32_t ticks) {
    HOST_CALL();
    using namespace host::detail;
    if (ticks == HOST_WAIT_FOREVER) return wait(sem, 0, false);
    uint64_t deadline = ticks == 0 ? 0 : monotonicNanos() + ticksToNanos(ticks);
    return wait(sem, deadline, true);
}

int host_sem_signal(volatile int32_t* sem) {
    HOST_CALL();
    using namespace host::detail;
    if (!sem) return -1;
    for (;;) {
        int32_t v = load(sem);
        if (v == kFreeMutex) return -1;  // a free mutex cannot be given
        int32_t next = v < kFreeMutex ? kFreeMutex : v + 1;
        if (exchangeIf(sem, v, next)) break;
    }
    futexWake(sem);
    return 0;
}

}  // extern "C"
