// A reader that waits in select and answers every 4 KB message: firmware pipes beside a Linux
// pipe with poll.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/os/bench_os.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"

namespace {

constexpr int kMessage = 4096;

void PipeSelectRoundTrip(benchmark::State& state) {
    benchos::boot();
    pipeDevCreate("/pipe/benchA", 8, kMessage);
    pipeDevCreate("/pipe/benchB", 8, 8);
    int a = vx::open("/pipe/benchA", O_RDWR_FW, 0), b = vx::open("/pipe/benchB", O_RDWR_FW, 0);
    std::atomic<bool> stop{false};
    benchos::spawn("tBenchPipe", 70, [&] {
        std::vector<char> buf(kMessage);
        while (!stop) {
            vx::fd_set r;
            vx::fdZero(&r);
            vx::fdSet(a, &r);
            if (vx::select(a + 1, &r, nullptr, nullptr, nullptr) != 1) break;
            if (vx::read(a, buf.data(), kMessage) <= 0) break;
            vx::write(b, "k", 1);
        }
        vx::write(b, "k", 1);
    });
    std::vector<char> msg(kMessage, 'p');
    char ack[8];
    for (auto _ : state) {
        vx::write(a, msg.data(), kMessage);
        vx::read(b, ack, sizeof ack);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessage);
    stop = true;
    vx::write(a, "x", 1);
    vx::read(b, ack, sizeof ack);
    vx::close(a);
    vx::close(b);
    pipeDevDelete("/pipe/benchA", 0);
    pipeDevDelete("/pipe/benchB", 0);
}
BENCHMARK(PipeSelectRoundTrip)->UseRealTime();

void LinuxPipePollRoundTrip(benchmark::State& state) {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    std::thread reader([&] {
        std::vector<char> buf(kMessage);
        for (;;) {
            pollfd p{a[0], POLLIN, 0};
            if (poll(&p, 1, -1) != 1) break;
            ssize_t n = read(a[0], buf.data(), kMessage);
            if (n <= 1) break;
            if (write(b[1], "k", 1) != 1) break;
        }
        if (write(b[1], "k", 1) != 1) return;
    });
    std::vector<char> msg(kMessage, 'p');
    char ack[8];
    for (auto _ : state) {
        if (write(a[1], msg.data(), kMessage) != kMessage) break;
        if (read(b[0], ack, sizeof ack) != 1) break;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessage);
    if (write(a[1], "x", 1) == 1 && read(b[0], ack, sizeof ack) == 1) {}
    reader.join();
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}
BENCHMARK(LinuxPipePollRoundTrip)->UseRealTime();

}  // namespace

namespace {

void LinuxPollMixed(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<pollfd> p;
    std::vector<int> owned;
    for (int i = 0; i < n / 2; ++i) {
        int pp[2];
        if (pipe(pp) != 0) break;
        owned.push_back(pp[0]);
        owned.push_back(pp[1]);
        p.push_back(pollfd{pp[0], POLLIN, 0});
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        owned.push_back(s);
        p.push_back(pollfd{s, POLLIN, 0});
    }
    for (auto _ : state) benchmark::DoNotOptimize(poll(p.data(), p.size(), 0));
    for (int fd : owned) close(fd);
}
BENCHMARK(LinuxPollMixed)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
