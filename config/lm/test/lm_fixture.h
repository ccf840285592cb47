// One booted logging manager per test program, and tasks that run a lambda.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "config/dm/dm.h"
#include "config/lm/lm.h"

#include "platform/os/os.h"
#include "tests/support/test_host.h"
#include "tests/support/eventually.h"

extern "C" int vxwInit(void);   // platform/io/io.h clashes with the Linux headers of a test

namespace lmtest {

inline void boot() {
    static bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        vxwInit();
        dmInit(0, DM_IMAGE_MAIN);
        return lmInit() == 0 && lmInit2() == 0;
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
    return taskSpawn(name, 70, 0, 16384, runFunction, reinterpret_cast<intptr_t>(copy), 0, 0, 0,
                     0, 0, 0, 0, 0, 0);
}

// Polls until done() holds, for at most the time given.
inline bool waitFor(std::function<bool()> done, int ms = 5000) {
    return zjtest::eventually(done, std::chrono::milliseconds(ms), std::chrono::milliseconds(10));
}

}  // namespace lmtest
