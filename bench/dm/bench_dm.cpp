// Get and set of the data manager with 1, 4 and 8 threads, with and without subscribers,
// beside a std::unordered_map under a std::mutex holding the same keys. The goals: a get
// within twice the plain map's time, and no allocation on a get or on a set that changes
// nothing (the "allocs/op" counter).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tests/support/alloc_count.h"
#include "config/dm/dm.h"
#include "config/nm/nm_manager.h"
#include "tests/support/test_host.h"

namespace {

constexpr uint32_t kKeys = 10000;
constexpr uint32_t kStringKey = DM_TYPE_STRING | 0x00500000;
constexpr uint32_t kBatchKeys = 50;

uint32_t keyOf(uint32_t i) { return DM_TYPE_UINT32 | ((0x40 + i % 8) << 16) | (i / 8); }

std::vector<uint32_t> g_storage(kKeys);
char g_text[256];
std::unique_ptr<nm::NotificationManager> g_nm;

struct PlainMap {
    std::mutex mutex;
    std::unordered_map<uint32_t, uint32_t> map;
} g_plain;

void setUp() {
    testsupport::TestHost::get();
    g_nm = std::make_unique<nm::NotificationManager>();
    nm::installManager(g_nm.get());
    dmInit(0, DM_IMAGE_MAIN);
    for (uint32_t i = 0; i < kKeys; ++i) {
        dmCreateUint32(keyOf(i), dmGetDefault, dmSetDefault, nullptr, i, &g_storage[i], 1);
        g_plain.map.emplace(keyOf(i), i);
    }
    std::string initial(254, 'x');
    dmCreateString(kStringKey, dmGetDefault, dmSetDefault, nullptr, initial.c_str(), 255,
                   g_text, 1);
}

// A walk over the keys (or the first `span` of them) that differs per thread.
struct Walk {
    explicit Walk(int thread, uint32_t span = kKeys)
        : i(static_cast<uint32_t>(thread) * 1237u % span), span(span) {}
    uint32_t next() { return i = (i + 7919u) % span; }
    uint32_t i;
    uint32_t span;
};

// Arg 0 of the get benchmarks: how many keys the walk covers (all, or a hot set that stays
// in the caches).
uint32_t spanOf(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

void reportAllocations(benchmark::State& state, unsigned long before) {
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(threadAllocations() - before) / static_cast<double>(state.iterations()));
}

void BM_PlainMapGet(benchmark::State& state) {
    Walk walk(state.thread_index(), spanOf(state));
    for (auto _ : state) {
        const uint32_t key = keyOf(walk.next());
        std::lock_guard<std::mutex> hold(g_plain.mutex);
        auto it = g_plain.map.find(key);
        benchmark::DoNotOptimize(it->second);
    }
}

void BM_DmGet(benchmark::State& state) {
    Walk walk(state.thread_index(), spanOf(state));
    const unsigned long before = threadAllocations();
    for (auto _ : state) {
        uint32_t value;
        benchmark::DoNotOptimize(dmGetUint32(keyOf(walk.next()), &value, 0));
        benchmark::DoNotOptimize(value);
    }
    reportAllocations(state, before);
}

void BM_PlainMapSet(benchmark::State& state) {
    Walk walk(state.thread_index());
    uint32_t round = 0;
    for (auto _ : state) {
        const uint32_t key = keyOf(walk.next());
        std::lock_guard<std::mutex> hold(g_plain.mutex);
        g_plain.map[key] = ++round;
    }
}

// The value each key already holds: compare-before-write finds nothing to do.
void BM_DmSetUnchanged(benchmark::State& state) {
    Walk walk(state.thread_index());
    const unsigned long before = threadAllocations();
    for (auto _ : state) {
        const uint32_t i = walk.next();
        benchmark::DoNotOptimize(dmSetUint32(keyOf(i), i, 0));
    }
    reportAllocations(state, before);
}

// Every set changes its key; arg 0 is the number of handles subscribed to every component,
// drained now and then by the first thread as a reading task would.
std::vector<nm::NmHandleInfo*> g_subscribers;

void BM_DmSetChanged(benchmark::State& state) {
    const bool reader = state.thread_index() == 0;
    if (reader) {
        for (int s = 0; s < state.range(0); ++s) {
            g_subscribers.push_back(g_nm->open());
            for (uint32_t c = 0; c < 8; ++c)
                g_nm->addFilter(g_subscribers.back(), nmComponentFilter(keyOf(c)));
        }
    }
    Walk walk(state.thread_index());
    uint32_t round = 0;
    uint8_t record[NM_RECORD_BYTES];
    const unsigned long before = threadAllocations();
    for (auto _ : state) {
        const uint32_t i = walk.next();
        benchmark::DoNotOptimize(dmSetUint32(keyOf(i), ++round, 0));
        if (reader && (round & 63) == 0)
            for (auto* h : g_subscribers)
                while (g_nm->read(h, record, sizeof record) > 0) {
                }
    }
    reportAllocations(state, before);
    if (reader) {
        for (auto* h : g_subscribers) g_nm->close(h);
        g_subscribers.clear();
        // Leave every key at its own value for the unchanged-set benchmark.
        for (uint32_t i = 0; i < kKeys; ++i) dmSetUint32(keyOf(i), i, 0);
    }
}

void BM_DmSetString255Unchanged(benchmark::State& state) {
    std::string same(254, 'x');
    const unsigned long before = threadAllocations();
    for (auto _ : state) benchmark::DoNotOptimize(dmSetString(kStringKey, same.c_str(), 0));
    reportAllocations(state, before);
}

void BM_DmBatchSet50(benchmark::State& state) {
    DmList* list = nullptr;
    dmListCreate(&list);
    std::vector<uint32_t> values(kBatchKeys);
    for (uint32_t i = 0; i < kBatchKeys; ++i) dmListAddUint32(list, keyOf(i), &values[i], 0);
    uint32_t round = 0;
    for (auto _ : state) {
        ++round;
        for (uint32_t i = 0; i < kBatchKeys; ++i) values[i] = i + (round & 1) * kKeys;
        uint32_t count;
        benchmark::DoNotOptimize(dmListSet(list, &count));
    }
    dmListDestroy(list);
    for (uint32_t i = 0; i < kBatchKeys; ++i) dmSetUint32(keyOf(i), i, 0);
}

BENCHMARK(BM_PlainMapGet)->Arg(kKeys)->Arg(500)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_DmGet)->Arg(kKeys)->Arg(500)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainMapSet)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_DmSetUnchanged)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_DmSetChanged)->Arg(0)->Arg(1)->Arg(16)->Threads(1)->Threads(4)->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_DmSetString255Unchanged);
BENCHMARK(BM_DmBatchSet50);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
