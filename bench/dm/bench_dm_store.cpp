// The persistent store's save pass: how long writers wait while the records are collected
// under the data-manager lock, and the cipher over the whole buffer outside it.
#include <benchmark/benchmark.h>

#include <vector>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "config/dm/dm_pers.h"
#include "tests/support/test_host.h"

namespace {

constexpr uint32_t kRecordBytes = 1000;

std::vector<std::vector<uint8_t>> g_values;

// A persistent table of `fill` per cent of the store's capacity, in keys of 1,000 bytes.
dm::PersKeyInfoMap& table(int fill) {
    static bool up = [] {
        testsupport::TestHost::get();
        secUtilsKeyMaterialInit();
        return dmInit(0, DM_IMAGE_SMALL) == 0;  // no persistence task: the benchmark saves
    }();
    (void)up;
    dm::Dm* d = dm::Dm::get();
    auto& t = static_cast<dm::PersKeyInfoMap&>(d->tableFor(DM_KEY_PERSISTENT));
    const size_t want = dm::kStoreCapacity * size_t(fill) / 100 / (kRecordBytes + 7);
    g_values.reserve(64);
    while (g_values.size() < want) {
        g_values.emplace_back(kRecordBytes, uint8_t(g_values.size()));
        const uint32_t key = DM_KEY_PERSISTENT | DM_TYPE_STRUCT | 0x00600000 |
                             uint32_t(g_values.size());
        dmCreateStruct(key, dmGetDefault, dmSetDefault, nullptr, g_values.back().data(),
                       kRecordBytes, g_values.back().data(), 1);
    }
    return t;
}

void BM_StoreCollectUnderLock(benchmark::State& state) {
    dm::PersKeyInfoMap& t = table(int(state.range(0)));
    dm::Dm* d = dm::Dm::get();
    for (auto _ : state) {
        dm::DmLockGuard hold(d->lock());
        benchmark::DoNotOptimize(t.collect());
    }
    state.SetLabel(std::to_string(t.storedSize()) + " bytes");
}

void BM_StoreEncipher(benchmark::State& state) {
    dm::PersKeyInfoMap& t = table(90);
    std::vector<uint8_t> plain;
    {
        dm::DmLockGuard hold(dm::Dm::get()->lock());
        plain = t.collect();
    }
    for (auto _ : state) benchmark::DoNotOptimize(dm::encipherStore(plain));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

}  // namespace

BENCHMARK(BM_StoreCollectUnderLock)->Arg(10)->Arg(50)->Arg(90);
BENCHMARK(BM_StoreEncipher);
BENCHMARK_MAIN();
