// select over many descriptors at once (its Linux counterpart, poll, is in bench_pipes.cpp).
// No Linux header here: the stack's socket names are the platform's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/os/bench_os.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "stack/sockets/sockets.h"

namespace {

// One select over n descriptors, half pipes and half UDP sockets, none ready.
void SelectMixed(benchmark::State& state) {
    benchos::boot();
    const int n = int(state.range(0));
    std::vector<int> fds;
    std::vector<std::string> names;
    for (int i = 0; i < n / 2; ++i) {
        names.push_back("/pipe/benchSel" + std::to_string(i));
        pipeDevCreate(names.back().c_str(), 4, 16);
        fds.push_back(vx::open(names.back().c_str(), O_RDWR_FW, 0));
        fds.push_back(vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0));
    }
    int width = 0;
    for (int fd : fds) width = std::max(width, fd + 1);
    for (auto _ : state) {
        vx::fd_set r;
        vx::fdZero(&r);
        for (int fd : fds) vx::fdSet(fd, &r);
        vx::timeval zero{0, 0};
        benchmark::DoNotOptimize(vx::select(width, &r, nullptr, nullptr, &zero));
    }
    for (int fd : fds) vx::close(fd);
    for (const std::string& name : names) pipeDevDelete(name.c_str(), 0);
}
BENCHMARK(SelectMixed)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
