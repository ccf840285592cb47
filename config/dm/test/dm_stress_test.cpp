// Eight threads set, get and subscribe at once on 10,000 keys. Every change must reach every
// subscriber exactly once, carrying its writer's task id, and each key's last record must
// hold its final value.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "config/dm/dm.h"
#include "config/nm/nm_manager.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kThreads = 8;
// The count has to stay below 100000, because valueOf() keeps the key's index in the last five
// decimal digits.
constexpr uint32_t kKeys = 10000;
constexpr uint32_t kRounds = 4;
constexpr uint32_t kComponents = 8;

// Spreads neighbouring indexes over the components: index 10 becomes component 0x42, number 1.
uint32_t keyOf(uint32_t i) {
    return DM_TYPE_UINT32 | ((0x40 + i % kComponents) << 16) | (i / kComponents);
}
// Reverses keyOf(), ignoring the type bits: component 0x42, number 1 gives 1 * 8 + 2 = 10.
uint32_t slotOf(uint32_t key) {
    return (key & 0xffff) * kComponents + (((key >> 16) & 0xff) - 0x40);
}
// Round 2 of index 17 gives 300017. The remainder by 100000 tells a reader which key the value
// belongs to, and no written value is 0, the initial one.
uint32_t valueOf(uint32_t round, uint32_t i) { return (round + 1) * 100000 + i; }

TEST(DmStress, ConcurrentWritersReadersAndSubscribers) {
    testsupport::TestHost::get();
    auto manager = std::make_unique<nm::NotificationManager>();
    // The manager is in place before dmInit() and is removed after dmShutdown(), so it outlasts
    // every use by the data manager.
    nm::installManager(manager.get());
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);

    // The vector must not be resized from here on, because each key holds the address of its
    // element.
    std::vector<uint32_t> storage(kKeys, 0);
    for (uint32_t i = 0; i < kKeys; ++i)
        ASSERT_EQ(dmCreateUint32(keyOf(i), dmGetDefault, dmSetDefault, nullptr, 0,
                                 &storage[i], 1), 0);

    // Every subscriber sees every change: its queue is sized so that nothing merges.
    constexpr size_t kRoomy = size_t{kKeys} * kRounds;
    // Each thread fills in its own entry before the barrier, and the others read it after the
    // barrier, so no lock is needed.
    std::vector<uint32_t> tids(kThreads);
    // One row per subscriber, so threads do not write to each other's entries.
    std::vector<std::vector<uint32_t>> lastSeen(kThreads, std::vector<uint32_t>(kKeys, 0));
    std::vector<uint64_t> received(kThreads, 0);
    std::vector<uint64_t> wrongTask(kThreads, 0);
    std::vector<nm::NmHandleInfo*> handles(kThreads);
    std::atomic<uint64_t> badReads{0};
    std::barrier ready(kThreads);

    // Runs on worker t while the writes go on, and on the main thread after the join, so a handle
    // has one reader at a time.
    auto drain = [&](int t) {
        uint8_t raw[NM_RECORD_BYTES];
        while (manager->read(handles[t], raw, sizeof raw) == NM_RECORD_BYTES) {
            tNotification r;
            std::memcpy(&r, raw, sizeof r);
            const uint32_t slot = slotOf(r.key);
            // Later records overwrite earlier ones, so what remains is the last record received
            // for the key.
            lastSeen[t][slot] = r.value;
            // The owner of a slot follows from the worker's stride: slot 10 belongs to thread 10 %
            // 8 = 2.
            if (r.taskId != tids[slot % kThreads]) ++wrongTask[t];
            ++received[t];
        }
    };

    auto worker = [&](int t) {
        tids[t] = static_cast<uint32_t>(taskIdSelf());
        handles[t] = manager->open(kRoomy);
        for (uint32_t c = 0; c < kComponents; ++c)
            manager->addFilter(handles[t], nmComponentFilter(keyOf(c)));
        // This second subscription changes its filters during the traffic, so that adding and
        // removing them competes with delivery. Its records are not checked.
        nm::NmHandleInfo* churn = manager->open(64);
        // No thread writes until every subscriber has its filters. A change made earlier would be
        // missing from the expected 40000.
        ready.arrive_and_wait();

        uint32_t step = 0;
        for (uint32_t round = 0; round < kRounds; ++round) {
            // Thread t writes t, t + 8, t + 16 and so on. With one writer per key the order of its
            // values is fixed, so the final value is known.
            for (uint32_t i = static_cast<uint32_t>(t); i < kKeys; i += kThreads, ++step) {
                if (dmSetUint32(keyOf(i), valueOf(round, i), 0) < 0) badReads++;
                const uint32_t other = (i * 7919u + step) % kKeys;
                uint32_t v = 0;
                // A key may still read 0 before its first write. Any other value must carry the
                // index of the key that was asked for, which would expose a mixed-up or torn read.
                if (dmGetUint32(keyOf(other), &v, 0) != 4 || (v != 0 && v % 100000 != other))
                    badReads++;
                if (step % 64 == 0) {
                    manager->addFilter(churn, keyOf(other));
                    drain(t);
                }
                if (step % 64 == 32) manager->delFilter(churn, keyOf((other + 1) % kKeys));
            }
        }
        manager->close(churn);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (auto& th : threads) th.join();
    // Other threads may have written after a worker's last drain, so the rest is collected once
    // they have all finished.
    for (int t = 0; t < kThreads; ++t) drain(t);

    EXPECT_EQ(badReads.load(), 0u);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(received[t], uint64_t{kKeys} * kRounds);
        EXPECT_EQ(wrongTask[t], 0u);
        // Merged or dropped records would make the count above depend on timing.
        EXPECT_EQ(handles[t]->dropped() + handles[t]->merged(), 0u);
        uint32_t stale = 0;
        for (uint32_t i = 0; i < kKeys; ++i)
            if (lastSeen[t][i] != valueOf(kRounds - 1, i)) ++stale;
        EXPECT_EQ(stale, 0u);
    }
    for (uint32_t i = 0; i < kKeys; ++i) ASSERT_EQ(storage[i], valueOf(kRounds - 1, i));

    for (int t = 0; t < kThreads; ++t) manager->close(handles[t]);
    dmShutdown();
    nm::installManager(nullptr);
}

}  // namespace
