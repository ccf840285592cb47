// Watchdog timers: one task, "WDog", sleeps until the nearest expiry and runs the routines.
//
// A record keeps its deadline as a tick count, so a timer started while the task sleeps
// expires after its own delay whether or not the task was woken for it; the task is woken
// only when the new deadline comes before its planned wake-up.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"

enum : int { WD_IDLE = 0, WD_STARTED = 1, WD_RUNNING = 2, WD_EXPIRED = 4, WD_FREE = 8 };

struct WdRecord {
    WdRecord* next;
    WdRoutine routine;
    intptr_t parameter;
    uint32_t deadline;   // tick count of the expiry
    int state;
};

namespace {

constexpr int kWdPriority = 20;
constexpr int kWdStack = 16384;

WdRecord* pActiveTimers = nullptr;
SEM_ID wdLibSem = nullptr;
std::atomic<int> wdLibSemOwner{0};   // host id of the holder
SEM_ID wdActionSem = nullptr;
int wdActionWaitTicks = WD_WAIT_NOTHING;
uint32_t wdActionBeforeTicks = 0;
bool wdSleeping = false;     // the task is in its wait, woken at before + wait ticks
int wdTaskId = 0;

// Ticks until a deadline; 0 when it has passed.
int ticksUntil(uint32_t deadline, uint32_t now) {
    int32_t d = int32_t(deadline - now);
    return d > 0 ? d : 0;
}

bool linked(const WdRecord* wd) { return wd->state != WD_IDLE; }

void wakeTaskFor(uint32_t deadline) {
    bool wake = !wdSleeping ||
                int32_t(deadline - (wdActionBeforeTicks + uint32_t(wdActionWaitTicks))) < 0;
    if (wake) semGive(wdActionSem);
}

void wdActionWait() {
    int token = wLock();
    wdActionBeforeTicks = tickGet();
    int wait = wdActionWaitTicks;
    wdSleeping = true;
    wUnlock(token);
    semTake(wdActionSem, wait >= WD_WAIT_NOTHING ? WAIT_FOREVER : wait);
    token = wLock();
    wdSleeping = false;
    wdActionWaitTicks = WD_WAIT_NOTHING;
    wUnlock(token);
}

// One pass over the active list, under the library lock.
void IterateTimers() {
    int token = wLock();
    int next = WD_WAIT_NOTHING;
    WdRecord** link = &pActiveTimers;
    while (WdRecord* wd = *link) {
        if (wd->state & (WD_EXPIRED | WD_FREE)) {
            *link = wd->next;
            if (wd->state & WD_FREE) cacheDmaFree(wd);
            else wd->state = WD_IDLE;
            continue;
        }
        if (wd->state == WD_STARTED) wd->state = WD_RUNNING;
        int left = ticksUntil(wd->deadline, tickGet());
        if (left == 0) {
            wd->state = WD_EXPIRED;
            // The routine may start, cancel or delete timers: the lock is ours already.
            if (wd->routine) wd->routine(wd->parameter);
        } else if (left < next) {
            next = left;
        }
        link = &wd->next;
    }
    if (next < wdActionWaitTicks) wdActionWaitTicks = next;
    wUnlock(token);
}

int wdLibThread(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
    for (;;) {
        wdActionWait();
        IterateTimers();
    }
    return 0;
}

}  // namespace

extern "C" {

int wLock(void) {
    int self = host_task_self();
    if (wdLibSemOwner.load() == self) return 0;
    semTake(wdLibSem, WAIT_FOREVER);
    wdLibSemOwner = self;
    return 1;
}

void wUnlock(int token) {
    if (token != 1) return;
    wdLibSemOwner = 0;
    semGive(wdLibSem);
}

int wdLibInit(void) {
    if (wdTaskId) return 0;
    wdLibSem = semBCreate(0, SEM_FULL);
    wdActionSem = semBCreate(0, SEM_EMPTY);
    if (!wdLibSem || !wdActionSem) {
        kkprintf("SEM INIT failed, errno %d\n", errno);
        return -1;
    }
    wdTaskId = taskSpawn("WDog", kWdPriority, 0, kWdStack, wdLibThread, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return wdTaskId == -1 ? (wdTaskId = 0, -1) : 0;
}

int vxWdogInit(void) { return wdLibInit(); }

WDOG_ID wdCreate(void) {
    void* mem = cacheDmaMalloc(sizeof(WdRecord));   // a timer id fits a 32-bit field
    if (!mem) return nullptr;
    memset(mem, 0, sizeof(WdRecord));
    return static_cast<WdRecord*>(mem);
}

int wdStart(WDOG_ID wd, int ticks, WdRoutine routine, intptr_t parameter) {
    if (!wd || ticks < 0) {
        errno = OS_ERR_FAILED;
        return -1;
    }
    int token = wLock();
    wd->routine = routine;
    wd->parameter = parameter;
    wd->deadline = tickGet() + uint32_t(ticks);
    if (!linked(wd)) {
        wd->next = pActiveTimers;
        pActiveTimers = wd;
    }
    wd->state = WD_STARTED;
    wakeTaskFor(wd->deadline);
    wUnlock(token);
    return 0;
}

int wdCancel(WDOG_ID wd) {
    if (!wd) return -1;
    int token = wLock();
    int rc = -1;
    if (wd->state == WD_STARTED || wd->state == WD_RUNNING) {
        wd->state = WD_EXPIRED;
        rc = 0;
    }
    wUnlock(token);
    return rc;
}

// A timer that was never started is freed at once; that is a success too.
int wdDelete(WDOG_ID wd) {
    if (!wd) return -1;
    int token = wLock();
    wdCancel(wd);
    if (linked(wd)) {
        wd->state |= WD_FREE;
        semGive(wdActionSem);
    } else {
        cacheDmaFree(wd);
    }
    wUnlock(token);
    return 0;
}

void wdShow(void) { kkprintf("wdShow is currently disabled.\nlibvcl wdLib.c\n"); }

}  // extern "C"
