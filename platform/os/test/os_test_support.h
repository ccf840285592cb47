// Helpers of the task and semaphore tests: one booted library per test program, tasks that
// run a lambda, and bounded polling.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "platform/os/os_private.h"
#include "tests/support/test_host.h"
#include "tests/support/eventually.h"

namespace ostest {

inline void boot() {
    static bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        return taskLibInit() == OK;
    }();
    (void)booted;
}

inline int runFunction(intptr_t p, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                       intptr_t, intptr_t, intptr_t) {
    // Owned by the frame, so that a task deleted inside fn frees it as its stack unwinds.
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(p));
    (*fn)();
    return 0;
}

// Spawns a task that runs fn.
inline int spawn(const char* name, int priority, std::function<void()> fn) {
    auto* copy = new std::function<void()>(std::move(fn));
    int tid = taskSpawn(name, priority, 0, 8192, runFunction, reinterpret_cast<intptr_t>(copy), 0,
                        0, 0, 0, 0, 0, 0, 0, 0);
    if (tid == ERROR) delete copy;
    return tid;
}

// Polls cond every 5 ms for at most `ms` milliseconds.
inline bool eventually(const std::function<bool()>& cond, int ms = 5000) {
    return zjtest::eventually(cond, std::chrono::milliseconds(ms));
}

// A task id stops verifying once "TDelete" removed it.
inline bool gone(int tid) {
    return eventually([&] { return taskIdVerify(tid) == ERROR; });
}

// Reads a field of a semaphore record the way the library does, under its lock.
template <typename F>
auto underLock(F f) {
    LibGuard g;
    return f();
}
inline int takersOf(SEM_ID s) { return underLock([s] { return s->takers; }); }
inline bool ownedNow(SEM_ID s) { return underLock([s] { return s->owner != nullptr; }); }

inline size_t heapInUse() {
    MemPartStats st{};
    memPartInfoGet(memSysPartId, &st);
    return st.bytesAlloc;
}

}  // namespace ostest
