// What the discovery tasks (SLP, WINS) share: their timers, which run at the card's time
// scale, and the start of a task that is made once for the card's whole run.
#pragma once

#include <cstdint>
#include <new>

#include "platform/ezj/ezj.h"
#include "services/zk/zk.h"

namespace discovery {

// The wait of MS milliseconds at the card's time scale: at least a millisecond, at most what a
// timer holds.
inline zkTimeout_t scaledTimeout(uint64_t ms) {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    uint64_t scaled = ms / scale;
    if (scaled == 0) scaled = 1;
    if (scaled / 1000 > 0xFFFFFFFFu) scaled = uint64_t(0xFFFFFFFFu) * 1000;
    return zkTimeout_t{uint32_t(scaled / 1000), uint32_t(scaled % 1000) * 1000};
}

inline void arm(brantle_resource_t* timer, uint64_t ms) {
    const zkTimeout_t t = scaledTimeout(ms);
    zkTimerSet(timer, &t);
}

// True once for a timer that fired since the handle's last wait (the timer is cleared).
inline bool expired(zkHandle_t* handle, brantle_resource_t* timer) {
    return timer && zkHandleQueryResource(handle, timer, ZK_MODE_READ) && zkTimerClear(timer) == ZK_ST_OK;
}

// Starts the task NAME with a state of its own, once: a second call finds it made. 0, or -1
// when the state or the task could not be made.
template <class State>
int startTaskOnce(const char* name, int priority, int stack, void (*body)(void*)) {
    static State* state = nullptr;
    if (state) return 0;
    state = new (std::nothrow) State;
    if (!state) return -1;
    int id = 0;
    return zkOSThreadCreate(&id, name, priority, stack, body, state) == ZK_ST_OK ? 0 : -1;
}

}  // namespace discovery
