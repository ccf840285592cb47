// Linux baselines of bench_zk.cpp: timerfd re-arm and poll over the same sockets.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <vector>

namespace {

// Gives the Linux cost of pushing a 30 s timer back and of polling n sockets of which one is
// readable.
void BM_TimerfdRearm(benchmark::State& state) {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    itimerspec idle{};
    idle.it_value.tv_sec = 30;
    for (auto _ : state) benchmark::DoNotOptimize(timerfd_settime(fd, 0, &idle, nullptr));
    close(fd);
}
BENCHMARK(BM_TimerfdRearm);

void BM_PollSockets(benchmark::State& state) {
    int n = int(state.range(0));
    std::vector<pollfd> fds(static_cast<size_t>(n));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto& p : fds) {
        p.fd = socket(AF_INET, SOCK_DGRAM, 0);
        // The port is left 0, so the kernel picks a different free one for each socket.
        bind(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        p.events = POLLIN;
    }
    sockaddr_in to{};
    socklen_t len = sizeof to;
    // Reads back the port chosen for the last socket, which the datagram below needs as its
    // destination.
    getsockname(fds.back().fd, reinterpret_cast<sockaddr*>(&to), &len);
    sendto(fds.front().fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), len);
    for (auto _ : state) {
        // The datagram is never read, so the last socket stays readable and each poll must report
        // exactly one.
        if (poll(fds.data(), fds.size(), 0) != 1) state.SkipWithError("nothing ready");
    }
    for (auto& p : fds) close(p.fd);
}
BENCHMARK(BM_PollSockets)->Arg(4)->Arg(64);

}  // namespace
