// The engine's port layer: timers kept in expiry order, copies of var-bind lists for
// notifications, and the transport-address conversions of the target tables.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "engines/snmp/snmp_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Guards the list head and the links, expiry times and armed flags of the timers in it. The list
// threads through the callers' own records, so an armed timer must stay in memory until it expires
// or is cancelled.
std::mutex g_timerLock;
std::condition_variable g_timerWake;
ENVOY_TIMER_T* g_timers;  // ordered by expiry, earliest first

uint64_t nowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// The caller holds g_timerLock. A timer that is not in the list is left as it is, so setting and
// cancelling can call this unconditionally.
void unlink(ENVOY_TIMER_T* t) {
    for (ENVOY_TIMER_T** p = &g_timers; *p; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            t->next = nullptr;
            t->armed = false;
            return;
        }
    }
}

}  // namespace

extern "C" {

// Not for an armed timer: zeroing its link would cut off the timers queued behind it. The handler
// must be assigned afterwards, or envoy_tm_set refuses the timer.
void envoy_tm_init(ENVOY_TIMER_T* timer) {
    std::memset(timer, 0, sizeof *timer);
}

int envoy_tm_set(ENVOY_TIMER_T* timer, uint32_t ms) {
    if (!timer || !timer->handler) return -1;
    std::lock_guard<std::mutex> hold(g_timerLock);
    // Setting an armed timer again moves it; linking it twice would corrupt the list.
    unlink(timer);
    timer->expires_ms = nowMs() + ms;
    ENVOY_TIMER_T** p = &g_timers;
    while (*p && (*p)->expires_ms <= timer->expires_ms) p = &(*p)->next;
    timer->next = *p;
    *p = timer;
    timer->armed = true;
    // The new timer may be due before the moment a waiter chose, so waiters must wake.
    g_timerWake.notify_all();
    return 0;
}

// Also returns -1 once envoy_timer_exp has taken the timer, whose handler may then still be
// running.
int envoy_tm_cancel(ENVOY_TIMER_T* timer) {
    std::lock_guard<std::mutex> hold(g_timerLock);
    bool was = timer->armed;
    unlink(timer);
    return was ? 0 : -1;
}

int envoy_timer_exp(void) {
    int ran = 0;
    for (;;) {
        ENVOY_TIMER_T* due;
        {
            std::lock_guard<std::mutex> hold(g_timerLock);
            due = g_timers;
            // The earliest expiry is at the head, so one check decides. The head is read afresh
            // each round because a handler may have changed the list.
            if (!due || due->expires_ms > nowMs()) return ran;
            unlink(due);
        }
        // Handlers run without the lock: they may set or cancel timers.
        due->handler(due, due->cookie);
        ++ran;
    }
}

int envoy_timer_wait(uint32_t maxMs) {
    std::unique_lock<std::mutex> hold(g_timerLock);
    uint64_t limit = nowMs() + maxMs;
    // With now at 1000, maxMs 500 and the head due at 1200, the wait ends at 1200. A notification
    // ends it sooner, so the result can be 0 before maxMs has passed.
    uint64_t until = g_timers && g_timers->expires_ms < limit ? g_timers->expires_ms : limit;
    g_timerWake.wait_until(hold, Clock::time_point(std::chrono::milliseconds(until)));
    // envoy_timer_exp takes the same non-recursive mutex.
    hold.unlock();
    return envoy_timer_exp();
}

int copyVarBindList(const VBL_S* from, VBL_S* to) {
    if (VBList_Allocate(to, from->vbl_count) < 0) return -1;
    for (int i = 0; i < from->vbl_count; ++i) {
        const VB_S& s = from->vblist[i];
        VB_S& d = to->vblist[i];
        d.vb_obj_id = s.vb_obj_id;
        d.vb_data_flags_n = s.vb_data_flags_n;
        d.value_u = s.value_u;
        // Strings and object ids refer to memory of the source binding, so the copy gets storage
        // of its own; other types are complete with the value copied above.
        switch (s.vb_data_flags_n) {
            case VT_STRING:
            case VT_OPAQUE:
                if (EBufferAllocateLoad(&d.v_string, s.v_string.start, s.v_string.len) < 0) goto fail;
                break;
            case VT_OBJECT:
                if (s.v_object) {
                    d.v_object = static_cast<OBJ_ID*>(snmpdMemoryAlloc(sizeof(OBJ_ID)));
                    if (!d.v_object) goto fail;
                    *d.v_object = *s.v_object;
                }
                break;
            default:
                break;
        }
    }
    return 0;
fail:
    VBList_Free(to);
    return -1;
}

int envoy_taddress_to_snmpaddr(int domain, const uint8_t* taddress, int length, uint8_t* address,
                               int* addressLength) {
    int need = domain == SNMP_TDOMAIN_UDP ? 6 : domain == SNMP_TDOMAIN_IPX ? 12
               : domain == SNMP_TDOMAIN_UDP6 ? 18 : -1;
    // The length must match the domain exactly, and the caller's buffer must have room for that
    // many bytes.
    if (need < 0 || length != need) return -1;
    std::memcpy(address, taddress, need);
    *addressLength = need;
    return 0;
}

int envoy_snmpaddr_to_taddress(int domain, const uint8_t* address, int length, uint8_t* taddress,
                               int* taddressLength) {
    // Both forms have the same bytes, so one routine serves both directions.
    return envoy_taddress_to_snmpaddr(domain, address, length, taddress, taddressLength);
}

}  // extern "C"
