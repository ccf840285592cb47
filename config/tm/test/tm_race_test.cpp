// Sessions opened from many tasks at once, and sessions of tasks that end.
#include <atomic>
#include <thread>
#include <vector>

#include "config/tm/test/tm_fixture.h"
#include "platform/os/os.h"

namespace tmtest {
namespace {

class Race : public TmTest {};

TEST_F(Race, SixteenWritersAtOnceOpenExactlyOneSession) {
    constexpr int kThreads = 16, kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<tmSession_t> got(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (!go) std::this_thread::yield();
                // Every thread writes its own element and the vector is read only after the joins,
                // so no lock is needed. The gate on go holds the threads back until all sixteen
                // run, which brings their calls close together.
                got[i] = tmOpenSession(0x402, nullptr);
            });
        }
        while (ready < kThreads) std::this_thread::yield();
        go = true;
        for (auto& t : threads) t.join();
        int opened = 0;
        for (tmSession_t s : got) opened += s != nullptr;
        ASSERT_EQ(opened, 1) << "round " << round;
        EXPECT_EQ(u32(pellKeyTMSessionStatus), 1u);
        // The key holds the configurator without the access bit: 0x402 was opened, 0x400 is shown.
        EXPECT_EQ(u32(pellKeyTransMgrCurSessionConfigurator), 0x400u);
        for (tmSession_t s : got)
            if (s) tmAbort(s);
        EXPECT_EQ(u32(pellKeyTMSessionStatus), 0u);
    }
}

TEST_F(Race, ATaskThatEndsHoldingASessionGivesItBack) {
    static std::atomic<bool> opened{false};
    // The flag is static because a lambda passed as a plain function pointer cannot capture, so it
    // has to be reset for a repeated run.
    opened = false;
    auto body = [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                   intptr_t, intptr_t, intptr_t) -> int {
        opened = tmOpenSession(0x202, nullptr) != nullptr;
        return 0;   // ends without committing
    };
    ASSERT_NE(taskSpawn("tTmLeaver", 100, 0, 0x4000, body, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
              ERROR);
    tmSession_t next = nullptr;
    for (int i = 0; i < 500 && !next; ++i) {
        taskDelay(1);
        // Tried only once the task has reported its session; an earlier attempt could take the
        // writer's lock before the task does.
        if (opened) next = tmOpenSession(0x402, nullptr);
    }
    ASSERT_TRUE(opened);
    ASSERT_NE(next, nullptr) << "the ended task kept the writer's lock";
    tmAbort(next);
}

}  // namespace
}  // namespace tmtest
