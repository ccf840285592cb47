// Task-create and task-delete hooks.
#include "platform/os/os_private.h"

namespace {

// Keeps two lists of hook routines and calls them, newest first, with the control block of a task
// being spawned or deleted. The lists are changed and copied under LibGuard, and run works from
// its copy, so a hook removed meanwhile may still be called.
constexpr int kMaxHooks = 16;

struct HookList {
    TaskHook routines[kMaxHooks];   // newest first
    int count;
};
HookList createHooks;
HookList deleteHooks;

// The newest goes to slot 0: adding C to B, A gives C, B, A. A 17th hook is refused, and a hook
// added twice runs twice.
int add(HookList& list, TaskHook hook) {
    if (!hook) return ERROR;
    LibGuard g;
    if (list.count == kMaxHooks) return ERROR;
    for (int k = list.count; k > 0; --k) list.routines[k] = list.routines[k - 1];
    list.routines[0] = hook;
    ++list.count;
    return OK;
}

// Drops only the newest match and closes the gap, keeping the order.
int remove(HookList& list, TaskHook hook) {
    LibGuard g;
    for (int k = 0; k < list.count; ++k) {
        if (list.routines[k] != hook) continue;
        for (int m = k; m + 1 < list.count; ++m) list.routines[m] = list.routines[m + 1];
        --list.count;
        return OK;
    }
    return ERROR;
}

// Hooks run outside the lock: a hook may spawn or delete tasks itself.
void run(HookList& list, WindTcb* tcb) {
    TaskHook snapshot[kMaxHooks];
    int n;
    {
        LibGuard g;
        n = list.count;
        for (int k = 0; k < n; ++k) snapshot[k] = list.routines[k];
    }
    for (int k = 0; k < n; ++k) snapshot[k](tcb);
}

}  // namespace

int hooksInit() { return OK; }
void runCreateHooks(WindTcb* tcb) { run(createHooks, tcb); }
void runDeleteHooks(WindTcb* tcb) { run(deleteHooks, tcb); }

extern "C" {

int taskCreateHookAdd(TaskHook hook) { return add(createHooks, hook); }
int taskCreateHookDelete(TaskHook hook) { return remove(createHooks, hook); }
int taskDeleteHookAdd(TaskHook hook) { return add(deleteHooks, hook); }
int taskDeleteHookDelete(TaskHook hook) { return remove(deleteHooks, hook); }

}  // extern "C"
