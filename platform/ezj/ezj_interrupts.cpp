// Interrupt and scheduler locking, interrupt connection and time.
#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"

namespace {
// intLock nests per task: only the outermost call masks.
thread_local int intCnt = 0;
}  // namespace

extern "C" {

uint32_t intLocks = 0;

int ezjIntLock(uint32_t* state) {
    uint32_t s = host_int_disable();
    __atomic_add_fetch(&intLocks, 1, __ATOMIC_RELAXED);
    if (state) *state = s;
    return 0;
}

int ezjIntUnlock(uint32_t state) {
    host_int_restore(state);
    return 0;
}

int ezjIntSet(int vector, EzjIsr routine, void* argument) {
    return host_int_connect(vector, routine, argument) == -1 ? -1 : 0;
}

int ezjIntClear(int vector, EzjIsr routine, void* argument) {
    return host_int_disconnect(vector, routine, argument) == -1 ? -1 : 0;
}

int ezjIntContext(void) { return host_int_context(); }
int ezjDispatchLocked(void) { return host_sched_level() == 2; }
int ezjCpuLocked(void) { return host_sched_level() == 3; }
uint32_t ezjTickGet(void) { return host_ticks(); }
uint32_t ezjTickRateGet(void) { return host_tick_rate(); }

int intConnect(int vector, EzjIsr routine, void* argument) {
    ezjIntSet(vector, routine, argument);
    return 0;
}

int intDisconnect(int vector, EzjIsr routine, void* argument) {
    ezjIntClear(vector, routine, argument);
    return 0;
}

uint32_t intLock(void) {
    if (intCnt++ > 0) return 0;
    uint32_t state = 0;
    ezjIntLock(&state);
    return state;
}

void intUnlock(uint32_t state) {
    if (intCnt == 0) return;
    if (--intCnt == 0) ezjIntUnlock(state);
}

int intContext(void) { return ezjIntContext(); }
int sysClkRateGet(void) { return static_cast<int>(ezjTickRateGet()); }
uint32_t tickGet(void) { return ezjTickGet(); }
uint64_t tick64Get(void) { return ezjTickGet(); }

}  // extern "C"
