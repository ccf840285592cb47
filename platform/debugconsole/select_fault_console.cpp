// Injected select failures, for tests of the loops that wait in select: every select of one
// task fails with EBADF (as a wait over a descriptor closed under it does) until the time is
// up; the stack's select asks through selectSetFailureHook. Console: "selectfault TASK MILLISECONDS" starts it, "selectfault" shows the count (and
// "over" once the time is up).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/select/select.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEbadf = 9;

std::atomic<bool> g_armed{false};
std::atomic<int> g_task{0};
std::atomic<unsigned> g_failed{0};
std::atomic<Clock::rep> g_until{0};

void selectInjectFailures(int tid, unsigned milliseconds) {
    g_armed = false;
    g_failed = 0;
    g_task = tid;
    g_until = (Clock::now() + std::chrono::milliseconds(milliseconds)).time_since_epoch().count();
    g_armed = milliseconds != 0;
}

int faultCommand(const char* args) {
    char name[32] = {};
    unsigned ms = 0;
    if (std::sscanf(args ? args : "", "%31s %u", name, &ms) != 2) {
        const bool over = Clock::now().time_since_epoch().count() >= g_until.load();
        kkprintf("selectfault: %u selects failed%s\n", g_failed.load(), over ? ", over" : "");
        return 0;
    }
    const int tid = taskNameToId(name);
    if (tid == -1) {
        kkprintf("selectfault: no task %s\n", name);
        return -1;
    }
    selectInjectFailures(tid, ms);
    kkprintf("selectfault: selects of %s fail for %u ms\n", name, ms);
    return 0;
}

bool injectedFailure() {
    if (!g_armed.load(std::memory_order_relaxed)) return false;
    if (taskIdSelf() != g_task.load()) return false;
    if (Clock::now().time_since_epoch().count() >= g_until.load()) {
        g_armed = false;
        return false;
    }
    g_failed.fetch_add(1);
    errno = kEbadf;
    return true;
}

}  // namespace

ZJ_CTOR(registerSelectFaults) {
    selectSetFailureHook(injectedFailure);
    dbgConsoleAddCommand("selectfault",
                         "selectfault [TASK MILLISECONDS]: fail the task's selects for a while",
                         faultCommand);
}
