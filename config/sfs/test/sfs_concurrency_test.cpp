// Tasks that write and read their own files at the same time: sfs_sem keeps every change whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/sfs/test/memory_flash.h"
#include "config/sfs/test/sfs_helpers.h"

namespace {

using namespace sfstest;

// Four tasks share one volume but keep to their own paths, so a wrong read-back points to one
// task's change disturbing another's, not to two writers of one file.
constexpr int kTasks = 4;
constexpr int kRounds = 25;

// Lives on the test's stack and is passed to the tasks as an integer address, so it has to outlast
// them. The counters are atomic because the tasks and the waiting test thread use them at the same
// time.
struct Shared {
    sfs::Volume* volume;
    std::atomic<int> done{0};
    std::atomic<int> errors{0};
};

int writer(intptr_t shared, intptr_t index, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
           intptr_t, intptr_t) {
    auto* s = reinterpret_cast<Shared*>(shared);
    std::string path = "/task" + std::to_string(index);
    for (int round = 0; round < kRounds; ++round) {
        // Size and seed both depend on the task: task 2 in round 3 writes 2300 bytes with seed
        // 203, so data that strays between tasks shows up in the comparison.
        std::string data = pattern(size_t(1500 + 400 * index), int(index * 100 + round));
        // readFile returns "<errno N>" when it fails, so the one comparison also counts failed
        // opens and reads.
        if (writeFile(*s->volume, path.c_str(), data) != 0 || readFile(*s->volume, path.c_str()) != data)
            ++s->errors;
    }
    ++s->done;
    return 0;
}

TEST(SfsConcurrency, TasksWritingAtOnceKeepEveryFileWhole) {
    boot();
    FlashChip chip;
    auto v = mountOn(chip);
    ASSERT_TRUE(v);
    Shared shared{v.get()};
    for (int i = 0; i < kTasks; ++i)
        ASSERT_NE(taskSpawn("tSfsWriter", 70, 0, 16384, writer, reinterpret_cast<intptr_t>(&shared), i, 0, 0, 0,
                            0, 0, 0, 0, 0),
                  ERROR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shared.done < kTasks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(shared.done, kTasks);
    EXPECT_EQ(shared.errors, 0);
    v.reset();
    v = mountOn(chip);
    // The new mount rebuilds the files from flash. Round 24 was the last one, so task 3 must have
    // left 2700 bytes of seed 324.
    for (int i = 0; i < kTasks; ++i)
        EXPECT_TRUE(readFile(*v, ("/task" + std::to_string(i)).c_str()) ==
                    pattern(size_t(1500 + 400 * i), i * 100 + kRounds - 1))
            << i;
}

}  // namespace
