// The operating-system benchmarks: firmware primitives and their Linux baselines.
#include <benchmark/benchmark.h>

#include "bench/os/bench_os.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace benchos {

namespace {
int runFunction(intptr_t p, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
    auto* fn = reinterpret_cast<std::function<void()>*>(p);
    (*fn)();
    delete fn;
    return 0;
}
}  // namespace

void boot() {
    static bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        vxwInit();
        taskLibInit();
        return wdLibInit() == 0;
    }();
    (void)booted;
}

int spawn(const char* name, int priority, std::function<void()> fn) {
    auto* copy = new std::function<void()>(std::move(fn));
    int tid = taskSpawn(name, priority, 0, 16384, runFunction, reinterpret_cast<intptr_t>(copy), 0,
                        0, 0, 0, 0, 0, 0, 0, 0);
    if (tid == ERROR) delete copy;
    return tid;
}

}  // namespace benchos

BENCHMARK_MAIN();
