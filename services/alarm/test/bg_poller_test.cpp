// The background poller: polls run about twice a second, and a poll deleted from inside its
// own function is not called again.
#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <deque>
#include <mutex>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "services/alarm/alarm.h"
#include "platform/io/io.h"
#include "platform/os/test/os_test_support.h"

namespace {

// These tests drive the real poller task and judge it by counters that the poll functions raise
// and by its count of finished passes. The first test starts the poller and covers creating,
// deleting and running polls. The second starts none: it subscribes that same task to a fake
// notification device and ends it with a shutdown record. They therefore have to run in this order
// within one process.
std::atomic<int> g_selfDeleting{0}, g_steady{0};

int selfDeleting(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4) {
    ++g_selfDeleting;
    // Deletes while its own use count is 3, so the record drops to 2 here and to 1 after the
    // return.
    bgPollDeletePoll(selfDeleting, a1, a2, a3, a4);
    return 0;
}

int steady(intptr_t, intptr_t, intptr_t, intptr_t) {
    ++g_steady;
    return 0;
}

TEST(BgPoller, APollDeletedFromItsOwnFunctionIsNotCalledAgain) {
    ostest::boot();
    vxwInit();
    ASSERT_EQ(bgPollInit(), 0);
    ASSERT_EQ(bgPollCreatePoll(selfDeleting, 1, 2, 3, 4), 0);
    ASSERT_EQ(bgPollCreatePoll(steady, 0, 0, 0, 0), 0);
    // selfDeleting was created first and stands ahead of steady in the list, so by steady's third
    // call it would have had three calls of its own.
    ASSERT_TRUE(ostest::eventually([] { return g_steady.load() >= 3; }, 4000));
    EXPECT_EQ(g_selfDeleting.load(), 1);

    // Deleted already: not found again; arguments must all match.
    EXPECT_EQ(bgPollDeletePoll(selfDeleting, 1, 2, 3, 4), -1);
    EXPECT_EQ(errno, -1);
    EXPECT_EQ(bgPollDeletePoll(steady, 0, 0, 0, 1), -1);

    // More polls than one block of records: every one runs.
    static std::atomic<int> calls[12];
    // The first block has 7 free records by now: 8, less the two polls above, plus the reclaimed
    // self-deleting one. The last 5 of these 12 need a second block.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(bgPollCreatePoll([](intptr_t n, intptr_t, intptr_t, intptr_t) {
            // The counters are static because these polls are not deleted and go on running after
            // the test returns.
            ++calls[n];
            return 0;
        }, i, 0, 0, 0), 0);
    ASSERT_TRUE(ostest::eventually([] {
        for (auto& c : calls)
            if (c.load() == 0) return false;
        return true;
    }, 4000));
    EXPECT_EQ(bgPollDeletePoll(steady, 0, 0, 0, 0), 0);
    // A call that was running at the delete ends within the pass.
    uint32_t passes = bgPollPasses();
    ASSERT_TRUE(ostest::eventually([&] { return bgPollPasses() >= passes + 1; }, 4000));
    int before = g_steady.load();
    passes = bgPollPasses();
    // The first pass to finish may have begun before the count was taken; the second lies wholly
    // after it.
    ASSERT_TRUE(ostest::eventually([&] { return bgPollPasses() >= passes + 2; }, 4000));
    EXPECT_EQ(g_steady.load(), before);
    EXPECT_EQ(g_selfDeleting.load(), 1);
}

// A notification device whose records the test queues; readable while it holds one.
class FakeNm : public VxwDevice {
public:
    FakeNm() : VxwDevice("/dev/nm") {}
    VxwDeviceContext* open(const char*, int, int) override {
        std::lock_guard<std::mutex> lock(m);
        context = new VxwDeviceContext(this);
        return context;
    }
    int close(VxwDeviceContext* c) override {
        delete c;
        return 0;
    }
    int read(VxwDeviceContext*, char* buffer, int length) override {
        std::lock_guard<std::mutex> lock(m);
        // An empty queue gives -1 at once instead of blocking, and a buffer too small for a whole
        // record is refused without losing the record.
        if (records.empty() || length < int(sizeof(tNotification))) return -1;
        memcpy(buffer, &records.front(), sizeof(tNotification));
        records.pop_front();
        return sizeof(tNotification);
    }
    int ioctl(VxwDeviceContext* c, int cmd, intptr_t arg) override {
        if (cmd == NM_IOCTL_ADD_FILTER) {
            filter = uint32_t(arg);
            return 0;
        }
        if (cmd == FIOSELECT) {
            handleSelect(c, reinterpret_cast<SEL_WAKEUP_NODE*>(arg));
            std::lock_guard<std::mutex> lock(m);
            // A record queued before the select has to wake it here, because push wakes nobody.
            // That is enough for the poller, which selects afresh with a zero timeout in each
            // pass.
            if (!records.empty()) wakeupReader(c);
            return 0;
        }
        if (cmd == FIOUNSELECT) {
            handleUnselect(c, reinterpret_cast<SEL_WAKEUP_NODE*>(arg));
            return 0;
        }
        return VxwDevice::ioctl(c, cmd, arg);
    }
    void push(tNotification n) {
        std::lock_guard<std::mutex> lock(m);
        records.push_back(n);
    }
    std::mutex m;
    std::deque<tNotification> records;
    VxwDeviceContext* context = nullptr;
    std::atomic<uint32_t> filter{0};
};

TEST(BgPoller, TheShutdownRequestIsAcknowledgedAndThePollerEnds) {
    ostest::boot();
    vxwInit();
    // Static because the poller's descriptor to this device is not closed when the test ends.
    static FakeNm nm;
    static uint32_t done = 0;
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    // The acknowledgement variable has to exist before the request is sent, as the poller
    // increments it on its way out.
    ASSERT_EQ(dmCreateUint32(0x080F0003, dmGetDefault, dmSetDefault, nullptr, 0, &done, 1), 0);
    ASSERT_EQ(bgPollNmOpen(), 0);
    EXPECT_EQ(nm.filter.load(), 0x080F0002u);
    EXPECT_EQ(bgPollNmOpen(), 0);   // once only
    // A record of another value does not stop it.
    nm.push({0x080F0002, 0, 0, 0});
    uint32_t passes = bgPollPasses();
    // The pass under way may already have looked for a record, so only the second one surely began
    // after the push and read it.
    ASSERT_TRUE(ostest::eventually([&] { return bgPollPasses() >= passes + 2; }, 4000));
    EXPECT_FALSE(bgPollEnded());
    nm.push({0x080F0002, 0, 0, 1});
    ASSERT_TRUE(ostest::eventually([] { return bgPollEnded() != 0; }, 4000));
    // No further wait is needed, since the poller increments this before it reports its end.
    EXPECT_EQ(dmGetUint32D(0x080F0003, 0, 0), 1u);
    // Polls created after the end never run.
    static std::atomic<int> late{0};
    // Creating still succeeds, as it only links a record; no task is left to walk the list.
    ASSERT_EQ(bgPollCreatePoll([](intptr_t, intptr_t, intptr_t, intptr_t) { return ++late; }, 0,
                               0, 0, 0), 0);
    taskDelay(60);
    EXPECT_EQ(late.load(), 0);
    dmShutdown();
}

}  // namespace
