// Throughput of a job stream into the simulated printer beside a plain pipe between two
// threads. The printer link should never be what holds a 9100 job back: one TCP stream over a
// veth moves about 800 MB/s on the machines this runs on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/host_api.h"
#include "host/printer/printer_sim.h"
#include "platform/os/os.h"
#include "printerlink/hlio/hlio.h"
#include "printerlink/printerlink.h"
#include "tests/support/test_host.h"

namespace {

using namespace std::chrono_literals;
constexpr size_t kJobBytes = 64u << 20;
constexpr size_t kChunk = 64 * 1024;

// One card with its printer for the whole program: the printer files nothing, so the figure
// is the link's alone.
printer::PrinterSim* printerUp(uint32_t buffer) {
    static std::unique_ptr<printer::PrinterSim> sim;
    static uint32_t current = 0;
    if (sim && current == buffer) return sim.get();
    static bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        hlioInit();
        return true;
    }();
    (void)booted;
    if (sim) {
        sim->detach();
        printerlink::printerLinkDestroy();
    }
    printer::PrinterSim::Options o;
    o.profile.stream_buffer = buffer;
    sim = std::make_unique<printer::PrinterSim>(std::move(o));
    sim->attach();
    qioInit(OrselCrbPtr());
    iioInit();
    OrselCrbReady();
    sim->waitFor([](const printer::LinkInfo& i) { return i.registered; }, 15s);
    for (int i = 0; i < 500 && printerlink::hlio->channelCount("tcpip.0") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    current = buffer;
    return sim.get();
}

void BM_JobStreamIntoPrinter(benchmark::State& state) {
    printer::PrinterSim* sim = printerUp(uint32_t(state.range(0)));
    std::vector<char> data(kChunk, 'x');
    size_t ended = 0;
    for (auto _ : state) {
        size_t left = kJobBytes;
        auto r = printerlink::jobSend(
            [&](char* b, int n) {
                size_t k = std::min(left, size_t(n));
                memcpy(b, data.data(), k);
                left -= k;
                return int(k);
            },
            false, 60);
        if (r.status != 0) state.SkipWithError("job failed");
        sim->waitJobsEnded(++ended, 60s);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kJobBytes));
}
BENCHMARK(BM_JobStreamIntoPrinter)->Arg(32768)->Arg(65532)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipeBetweenThreads(benchmark::State& state) {
    for (auto _ : state) {
        int p[2];
        if (pipe(p) != 0) state.SkipWithError("pipe");
        std::thread reader([&] {
            std::vector<char> b(kChunk);
            size_t got = 0;
            while (got < kJobBytes) {
                ssize_t n = read(p[0], b.data(), b.size());
                if (n <= 0) break;
                got += size_t(n);
            }
        });
        std::vector<char> data(kChunk, 'x');
        for (size_t sent = 0; sent < kJobBytes;) {
            ssize_t n = write(p[1], data.data(), data.size());
            if (n <= 0) break;
            sent += size_t(n);
        }
        close(p[1]);
        reader.join();
        close(p[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kJobBytes));
}
BENCHMARK(BM_PipeBetweenThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
