// The logging manager's record path and the language store's lookups.
//
// lmcLog of INFO and ERROR records with 1, 4 and 8 threads beside a plain vsnprintf into a
// buffer under a mutex (what a logger needs at least); nlsGetStrPtr for a cached language, the
// first lookup of a language (check of the partition, read, inflate and parse of the pack) and
// a rotation over six languages.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "config/nls/nls.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"
#include "tools/nlspack/nls_pack_builder.h"

extern "C" int vxwInit(void);

namespace {

constexpr uint32_t kCode = lmLogCode(0x21, 1, 10);
const char* const kCodes[] = {"fren", "germ", "span", "ital", "swed", "dani"};

void boot() {
    static bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        vxwInit();
        dmInit(0, DM_IMAGE_MAIN);
        lmInit();
        return true;
    }();
    (void)booted;
}

std::mutex g_plainMutex;
char g_plainBuffer[1001];

void plainLog(const char* format, ...) {
    std::lock_guard<std::mutex> lock(g_plainMutex);
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_plainBuffer, sizeof g_plainBuffer, format, ap);
    va_end(ap);
}

void BM_lmcLogInfo(benchmark::State& state) {
    boot();
    for (auto _ : state) lmcLog(LM_INFO, kCode, __FILE__, __LINE__, 0x21, 0, 0, "job %d done", 7);
}
BENCHMARK(BM_lmcLogInfo)->Threads(1)->Threads(4)->Threads(8);

void BM_lmcLogError(benchmark::State& state) {
    boot();
    for (auto _ : state)
        lmcLog(LM_ERROR, kCode, __FILE__, __LINE__, 0x21, 0, 0, "connection from %s denied",
               "192.0.2.7");
}
BENCHMARK(BM_lmcLogError)->Threads(1)->Threads(4)->Threads(8);

void BM_PlainFormatUnderMutex(benchmark::State& state) {
    for (auto _ : state) plainLog("connection from %s denied", "192.0.2.7");
}
BENCHMARK(BM_PlainFormatUnderMutex)->Threads(1)->Threads(4)->Threads(8);

void installPartition() {
    std::vector<nlspack::PackSource> packs;
    for (const char* code : kCodes) {
        nlspack::Strings s;
        for (int id = 1; id < 0x191; ++id) s[uint16_t(id)] = std::string(code) + " standard " + std::to_string(id);
        for (int id = 0xBB8; id < 0xF8F; ++id) s[uint16_t(id)] = std::string(code) + " web text " + std::to_string(id);
        nlspack::Bytes text;
        std::string error;
        nlspack::buildPackText(s, false, &text, &error);
        packs.push_back({code, nlspack::compress(text), 1});
    }
    nlspack::Bytes partition;
    std::string error;
    nlspack::buildPartition(packs, &partition, &error);
    std::ofstream out(testsupport::TestHost::get().stateDir() + "/card/flash/langs.bin",
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(partition.data()), std::streamsize(partition.size()));
}

void BM_nlsCachedLookup(benchmark::State& state) {
    boot();
    if (state.thread_index() == 0) {
        installPartition();
        nlsSetLanguageSupport(0, 1);
        nlsGetStrPtr(0x2E, 1);
    }
    int id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlsGetStrPtr(id, 1));
        id = id % 0x190 + 1;
    }
}
BENCHMARK(BM_nlsCachedLookup)->Threads(1)->Threads(8);

// Each iteration checks the partition again and loads the pack anew.
void BM_nlsFirstLookup(benchmark::State& state) {
    boot();
    installPartition();
    for (auto _ : state) {
        nlsSetLanguageSupport(0, 1);
        benchmark::DoNotOptimize(nlsGetStrPtr(0x2E, 1));
    }
}
BENCHMARK(BM_nlsFirstLookup)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_nlsSixLanguageRotation(benchmark::State& state) {
    boot();
    installPartition();
    nlsSetLanguageSupport(0, 1);
    const int langs[] = {1, 2, 3, 4, 5, 6};
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(nlsGetStrPtr(0xBB9, langs[n++ % 6]));
}
BENCHMARK(BM_nlsSixLanguageRotation);

}  // namespace

BENCHMARK_MAIN();
