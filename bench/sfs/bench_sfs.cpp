// One save of the persistent store (47,985 bytes, one write) through the flash file system:
// over a flash in memory (the file system's own cost: record, checksum, compaction every
// other save) and over the card's partitions in the file service (each program and erase on
// disk). Beside it, the plain Linux way of replacing a file of that size atomically: write a
// temporary file, fsync, rename.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/sfs/sfs.h"
#include "config/sfs/test/memory_flash.h"
#include "config/sfs/test/sfs_helpers.h"
#include "platform/io/io.h"

namespace {

constexpr size_t kStoreBytes = 47985;

void BM_SfsSaveInMemory(benchmark::State& state) {
    sfstest::boot();
    sfstest::FlashChip chip;
    auto v = sfstest::mountOn(chip);
    std::string data = sfstest::pattern(kStoreBytes, 1);
    for (auto _ : state) {
        if (sfstest::writeFile(*v, "/dm", data) != 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStoreBytes));
    state.counters["erases/save"] = benchmark::Counter(double(v->flash().eraseCount()) / double(state.iterations()));
}
BENCHMARK(BM_SfsSaveInMemory);

void BM_SfsSaveOnPartitions(benchmark::State& state) {
    sfstest::boot();
    vxwInit();
    if (sfsInit() != 0) {
        state.SkipWithError("no /sfs");
        return;
    }
    std::string data = sfstest::pattern(kStoreBytes, 2);
    for (auto _ : state) {
        int fd = vx::open("/sfs/dm", O_WRONLY_FW | O_CREAT_FW | O_TRUNC_FW, 0);
        if (fd < 0 || vx::write(fd, data.data(), data.size()) != int(data.size())) state.SkipWithError("write failed");
        vx::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStoreBytes));
    sfsDevDelete();
}
BENCHMARK(BM_SfsSaveOnPartitions)->Unit(benchmark::kMillisecond);

void BM_LinuxReplaceByRename(benchmark::State& state) {
    std::string dir = testsupport::TestHost::get().stateDir();
    std::string path = dir + "/dm", tmp = dir + "/dm.tmp";
    std::string data = sfstest::pattern(kStoreBytes, 3);
    for (auto _ : state) {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size())) state.SkipWithError("write failed");
        fsync(fd);
        ::close(fd);
        std::rename(tmp.c_str(), path.c_str());
        int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        fsync(d);
        ::close(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStoreBytes));
}
BENCHMARK(BM_LinuxReplaceByRename)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
