// POSIX-style timers over watchdogs, and sleep.
#include <cerrno>
#include <cstring>

#include "platform/ezj/ezj.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"

namespace vx {

// Zero-filled, 96 bytes on the original; the fields are what the calls need.
struct PosixTimer {
    // Builds one-shot timers on watchdogs: timer_settime converts the time to ticks and starts the
    // watchdog, whose expiry calls the routine set by timer_connect. The timer is itself the
    // watchdog's parameter, so it must stay allocated while the watchdog can fire.
    WDOG_ID wd;
    int taskId;
    itimerspec value;
    TimerRoutine routine;
    intptr_t argument;
};

namespace {

constexpr long kNanosPerSecond = 1000000000L;

void expire(intptr_t parameter) {
    auto* t = reinterpret_cast<PosixTimer*>(parameter);
    // A timer that was never connected has a null routine from the zero fill and expires silently.
    if (t->routine) t->routine(t, t->argument);
}

int ticksOf(const timespec& ts) {
    long rate = sysClkRateGet();
    // At 60 ticks a second a tick is 16666666 ns, so 1.5 s gives 60 + 30 = 90. Parts of a tick are
    // dropped, and large results are capped below.
    long long ticks = (long long)rate * ts.tv_sec + ts.tv_nsec / (kNanosPerSecond / rate);
    return ticks > 0x7FFFFFFF ? 0x7FFFFFFF : int(ticks);
}

int invalid() {
    errno = 22;
    return -1;
}

}  // namespace

int timer_create(int, void*, timer_t* timer) {
    if (!timer) return invalid();
    auto* t = static_cast<PosixTimer*>(cacheDmaMalloc(sizeof(PosixTimer)));
    if (!t) return -1;
    memset(t, 0, sizeof *t);
    t->wd = wdCreate();
    if (!t->wd) {
        cacheDmaFree(t);
        return -1;
    }
    t->taskId = taskIdSelf();
    *timer = t;
    return 0;
}

int timer_connect(timer_t timer, TimerRoutine routine, intptr_t argument) {
    if (!timer) return invalid();
    timer->routine = routine;
    timer->argument = argument;
    return 0;
}

// One shot: the interval is kept for timer_gettime's sake but does not re-arm the timer.
int timer_settime(timer_t timer, int, const itimerspec* value, itimerspec* old) {
    if (!timer || !value || value->it_value.tv_sec < 0 || value->it_value.tv_nsec < 0 ||
        value->it_value.tv_nsec >= kNanosPerSecond)
        return invalid();
    wdCancel(timer->wd);
    // Returns the setting last stored, not the time remaining.
    if (old) *old = timer->value;
    timer->value = *value;
    return wdStart(timer->wd, ticksOf(value->it_value), expire, reinterpret_cast<intptr_t>(timer));
}

int timer_cancel(timer_t timer) {
    if (!timer) return invalid();
    wdCancel(timer->wd);
    return 0;
}

int timer_delete(timer_t timer) {
    if (!timer) return invalid();
    // Goes first because the watchdog's parameter points at this memory.
    wdDelete(timer->wd);
    cacheDmaFree(timer);
    return 0;
}

int sleep(unsigned seconds) {
    taskDelay(int(seconds * unsigned(sysClkRateGet())));
    return 0;
}

}  // namespace vx
