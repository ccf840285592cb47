// Subscriptions, delivery, bounded queues and reads of the notification core, and the
// records the data manager raises through it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "config/dm/dm.h"
#include "config/nm/nm_manager.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace {

using nm::NmHandleInfo;
using nm::NotificationManager;

// Tests the notification core directly, without descriptors, by throwing records and counting what
// each handle receives. The fixture installs a fresh manager for every test, so nmThrow and the
// data manager both reach it. Most tests open handles, subscribe them, throw and then empty the
// queues with drain, comparing counts, order and values. The last one lets data-manager calls
// raise the records instead.
constexpr uint32_t kIpKey = 0x08011024;    // component 1
// The top byte plays no part in the component: this key and kIpKey both give the filter
// 0x0001ffff.
constexpr uint32_t kMaskKey = 0x88011046;  // component 1 as well
constexpr uint32_t kOther = 0x08020001;    // component 2

class NmCore : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        nm_ = std::make_unique<NotificationManager>();
        nm::installManager(nm_.get());
    }
    // Uninstalls the manager before nm_ is destroyed with the fixture, so that the global pointer
    // does not outlive the object.
    void TearDown() override { nm::installManager(nullptr); }

    // Reads until a call returns something other than 16, which for this buffer size means an
    // empty queue. The fields are copied from the offsets at which read stores them.
    std::vector<tNotification> drain(NmHandleInfo* h) {
        std::vector<tNotification> out;
        uint8_t raw[NM_RECORD_BYTES];
        while (nm_->read(h, raw, sizeof raw) == NM_RECORD_BYTES) {
            tNotification r;
            std::memcpy(&r.key, raw, 4);
            std::memcpy(&r.index, raw + 4, 4);
            std::memcpy(&r.taskId, raw + 8, 4);
            std::memcpy(&r.value, raw + 12, 4);
            out.push_back(r);
        }
        return out;
    }
    static std::vector<uint32_t> keys(const std::vector<tNotification>& records) {
        std::vector<uint32_t> out;
        for (const auto& r : records) out.push_back(r.key);
        return out;
    }

    std::unique_ptr<NotificationManager> nm_;
};

TEST_F(NmCore, DeliveryByKeyAndComponent) {
    struct Case {
        const char* name;
        std::vector<uint32_t> filters;
        uint32_t thrown;
        int queued;
    } cases[] = {
        {"exact key", {kIpKey}, kIpKey, 1},
        {"other key of the component", {kIpKey}, kMaskKey, 0},
        {"component wildcard", {nmComponentFilter(kIpKey)}, kMaskKey, 1},
        {"wildcard of another component", {nmComponentFilter(kOther)}, kMaskKey, 0},
        {"key and its component: twice", {kIpKey, nmComponentFilter(kIpKey)}, kIpKey, 2},
        {"same filter added twice: twice", {kIpKey, kIpKey}, kIpKey, 2},
    };
    for (const Case& c : cases) {
        NmHandleInfo* h = nm_->open();
        for (uint32_t f : c.filters) EXPECT_EQ(nm_->addFilter(h, f), 0);
        // nmThrow counts matching subscriptions, not handles: the key together with its component
        // gives 2 for one handle, and so does the same filter added twice.
        EXPECT_EQ(nmThrow(c.thrown, 3, 77), c.queued) << c.name;
        EXPECT_EQ(nm_->pendingBytes(h), static_cast<size_t>(c.queued) * 16) << c.name;
        auto got = drain(h);
        ASSERT_EQ(got.size(), static_cast<size_t>(c.queued)) << c.name;
        for (const auto& r : got) {
            EXPECT_EQ(r.key, c.thrown);
            EXPECT_EQ(r.index, 3u);
            EXPECT_EQ(r.value, 77u);
            EXPECT_EQ(r.taskId, static_cast<uint32_t>(taskIdSelf()));
        }
        // Closing drops the filters, which would otherwise add to the counts of the cases that
        // follow.
        nm_->close(h);
    }
}

TEST_F(NmCore, ReadsAreWholeRecords) {
    NmHandleInfo* h = nm_->open();
    uint8_t buffer[32];
    EXPECT_EQ(nm_->read(h, buffer, 16), 0) << "empty queue";
    nm_->addFilter(h, kIpKey);
    nmThrow(kIpKey, 0, 1);
    errno = 0;
    EXPECT_EQ(nm_->read(h, buffer, 32), -1);
    EXPECT_EQ(errno, 0x16);
    EXPECT_EQ(nm_->read(h, buffer, 16), 16) << "the refused read took nothing";
    nm_->close(h);
}

TEST_F(NmCore, UnsubscribeAndClose) {
    NmHandleInfo* a = nm_->open();
    NmHandleInfo* b = nm_->open();
    nm_->addFilter(a, kIpKey);
    nm_->addFilter(a, kIpKey);
    nm_->addFilter(b, kIpKey);
    EXPECT_EQ(nm_->delFilter(a, kOther), 0) << "never subscribed";
    // Two entries of the first handle and one of the second make 3. The delFilter that follows
    // removes both of the first handle's entries at once, which leaves 1.
    EXPECT_EQ(nmThrow(kIpKey, 0, 0), 3);
    EXPECT_EQ(nm_->delFilter(a, kIpKey), 0);
    EXPECT_EQ(nmThrow(kIpKey, 0, 0), 1) << "every reference of the handle removed";
    nm_->addFilter(a, kIpKey);
    nm_->close(b);
    EXPECT_EQ(nmThrow(kIpKey, 0, 0), 1) << "the closed handle queues nothing";
    nm_->close(a);
    EXPECT_EQ(nmThrow(kIpKey, 0, 0), 0);
}

TEST_F(NmCore, FullQueueMergesOrDropsTheOldest) {
    // With a limit of 4 the ring is full after the first loop, holding values 1 to 4. The throw of
    // 20 replaces value 2 in its place; the throw of 9 matches no pending key, so value 1 is
    // dropped. What remains is 20, 3, 4, 9 in that order.
    NmHandleInfo* h = nm_->open(4);
    nm_->addFilter(h, nmComponentFilter(kOther));
    for (uint32_t i = 1; i <= 4; ++i) nmThrow(kOther + i, 0, i);
    nmThrow(kOther + 2, 0, 20);  // full: the pending record of the same key takes the value
    nmThrow(kOther + 9, 0, 9);   // full, no such key pending: the oldest gives way
    EXPECT_EQ(h->merged(), 1u);
    EXPECT_EQ(h->dropped(), 1u);
    auto got = drain(h);
    EXPECT_EQ(keys(got), (std::vector<uint32_t>{kOther + 2, kOther + 3, kOther + 4, kOther + 9}));
    EXPECT_EQ(got[0].value, 20u);
    nm_->close(h);
}

TEST_F(NmCore, WakeFollowsTheQueue) {
    NmHandleInfo* h = nm_->open();
    std::vector<bool> seen;
    // A lambda without captures converts to the plain function pointer that setWake takes, so the
    // vector has to travel through the argument.
    h->setWake([](void* arg, bool readable) {
        static_cast<std::vector<bool>*>(arg)->push_back(readable);
    }, &seen);
    nm_->addFilter(h, kIpKey);
    nmThrow(kIpKey, 0, 0);
    nmThrow(kIpKey, 0, 0);
    drain(h);
    // Only the first of the two throws finds the queue empty, and only the second pop empties it.
    // The last read in drain finds nothing and makes no call.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    nm_->close(h);
}

TEST_F(NmCore, DataManagerRaisesThroughTheDevice) {
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    uint32_t v = 0;
    NmHandleInfo* h = nm_->open();
    // Subscribed before the key is created, because the creation raises a record too and the test
    // expects to see it.
    nm_->addFilter(h, kIpKey);
    ASSERT_EQ(dmCreateUint32(kIpKey, dmGetDefault, dmSetDefault, nullptr, 5, &v, 1), 0);
    // Writing the value the key already has raises nothing and returns 0; the change to 6 reaches
    // one subscription and returns 1.
    EXPECT_EQ(dmSetUint32(kIpKey, 5, 0), 0);
    EXPECT_EQ(dmSetUint32(kIpKey, 6, 0), 1);
    auto got = drain(h);
    ASSERT_EQ(got.size(), 2u) << "the create and the change";
    EXPECT_EQ(got[1].value, 6u);
    EXPECT_EQ(got[1].taskId, static_cast<uint32_t>(taskIdSelf()));
    nm_->close(h);
    dmShutdown();
}

}  // namespace
