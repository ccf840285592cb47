// The zk layer on its hot paths: the idle timer a print service re-arms on every buffer, and
// zkBlock over a service's sockets. The Linux baselines are in bench_zk_linux.cpp.
#include <benchmark/benchmark.h>

#include <vector>

#include "services/alarm/alarm.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "services/zk/zk.h"
#include "tests/support/test_host.h"

namespace {

void boot() {
    static bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        vxwInit();
        taskLibInit();
        wdLibInit();
        return tmInit() == 0;
    }();
    (void)booted;
}

void BM_ZkTimerRearm(benchmark::State& state) {
    boot();
    int fd = -1;
    if (zkNgTimerOpen(&fd) != 0) {
        state.SkipWithError("no timer");
        return;
    }
    vx::timeval idle{30, 0};
    for (auto _ : state) benchmark::DoNotOptimize(zkNgTimerSet(fd, &idle));
    zkNgTimerCancel(fd);
    zkNgTimerClose(fd);
}
BENCHMARK(BM_ZkTimerRearm);

// N bound datagram sockets, the last one readable: one zkBlock with a zero time-out.
void BM_ZkBlockSockets(benchmark::State& state) {
    boot();
    int n = int(state.range(0));
    std::vector<brantle_resource_t*> sockets(size_t(n), nullptr);
    zkHandle_t* h = nullptr;
    zkHandleCreate(&h);
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_addr.s_addr = vx::inet_addr("127.0.0.1");
    for (auto& s : sockets) {
        zkNetSocket(vx::AF_INET, vx::SOCK_DGRAM, 0, &s);
        zkNetBind(s, reinterpret_cast<vx::sockaddr*>(&a), sizeof a);
        zkHandleAddResourceMode(h, s, ZK_MODE_READ);
    }
    vx::sockaddr_in to{};
    int len = sizeof to;
    zkNetGetSockName(sockets.back(), reinterpret_cast<vx::sockaddr*>(&to), &len);
    zkNetSendTo(sockets.front(), "x", 1, 0, reinterpret_cast<vx::sockaddr*>(&to), len);
    zkTimeout_t zero{0, 0};
    for (auto _ : state) {
        if (zkBlock(h, &zero) != ZK_ST_OK) state.SkipWithError("nothing ready");
    }
    for (auto* s : sockets) zkNetClose(s);
    zkHandleDestroy(&h);
}
BENCHMARK(BM_ZkBlockSockets)->Arg(4)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
