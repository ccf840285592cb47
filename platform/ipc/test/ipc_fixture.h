// Helpers of the message-queue, pipe and timer tests: a booted operating-system layer, tasks
// that run a lambda, and bounded polling.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"
#include "tests/support/eventually.h"

namespace ipctest {

inline void boot() {
    static bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        vxwInit();
        taskLibInit();
        return wdLibInit() == OK;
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

inline int spawn(const char* name, std::function<void()> fn) {
    auto* copy = new std::function<void()>(std::move(fn));
    int tid = taskSpawn(name, 70, 0, 8192, runFunction, reinterpret_cast<intptr_t>(copy), 0, 0, 0,
                        0, 0, 0, 0, 0, 0);
    if (tid == ERROR) delete copy;
    return tid;
}

inline bool eventually(const std::function<bool()>& cond, int ms = 5000) {
    return zjtest::eventually(cond, std::chrono::milliseconds(ms));
}

}  // namespace ipctest
