// Events over a stand-in notification device: subscriptions go out as the device's requests
// and 16-byte change records come back as {key, value, element}.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "config/nm/nm.h"
#include "platform/io/io.h"
#include "platform/ipc/test/ipc_fixture.h"
#include "services/zk/zk.h"

namespace {

// Drives the zk event calls, in their classic resource form and their plain descriptor form,
// against a fake device at /dev/nm. Subscriptions travel down as ioctl requests, which the fake
// logs in added and removed; change records travel up through read, which hands out what the test
// queued in records, oldest first. The device object has to exist before either open call.
class FakeNm : public VxwDevice {
public:
    FakeNm() : VxwDevice("/dev/nm") {}
    VxwDeviceContext* open(const char*, int, int) override { return new VxwDeviceContext(this); }
    int close(VxwDeviceContext* c) override {
        delete c;
        return 0;
    }
    int read(VxwDeviceContext*, char* buffer, int length) override {
        // An empty queue fails with errno 11, which shows up as ZK_ST_FAILURE in the classic form
        // and as ZK_NG_EAGAIN in the descriptor form.
        if (records.empty() || length < int(sizeof(tNotification))) {
            errno = 11;
            return -1;
        }
        memcpy(buffer, &records.front(), sizeof(tNotification));
        records.pop_front();
        return sizeof(tNotification);
    }
    int ioctl(VxwDeviceContext* c, int cmd, intptr_t arg) override {
        if (cmd == NM_IOCTL_ADD_FILTER) added.push_back(uint32_t(arg));
        else if (cmd == NM_IOCTL_DEL_FILTER) removed.push_back(uint32_t(arg));
        else return VxwDevice::ioctl(c, cmd, arg);
        return 0;
    }
    std::deque<tNotification> records;
    std::vector<uint32_t> added, removed;
};

TEST(ZkEvent, SubscriptionsAndRecords) {
    ipctest::boot();
    static FakeNm nm;
    brantle_resource_t* r = nullptr;
    ASSERT_EQ(zkEventOpen(&r), ZK_ST_OK);
    EXPECT_TRUE(zkResourceValid(r, ZK_RES_EVENT));
    ASSERT_EQ(zkEventRegister(r, 0x080F0002), ZK_ST_OK);
    ASSERT_EQ(zkEventUnregister(r, 0x080F0002), ZK_ST_OK);
    EXPECT_EQ(nm.added, std::vector<uint32_t>{0x080F0002});
    EXPECT_EQ(nm.removed, std::vector<uint32_t>{0x080F0002});

    // Element 3 and value 1 differ on purpose: the device record and zkEventRecord_t order these
    // fields differently, so a swap would show.
    nm.records.push_back({0x08011024, 3, 0x1234, 1});   // key, element, task, value
    zkEventRecord_t e{};
    ASSERT_EQ(zkEventRead(r, &e), ZK_ST_OK);
    EXPECT_EQ(e.key, 0x08011024u);
    EXPECT_EQ(e.value, 1u);
    EXPECT_EQ(e.element, 3u);
    // The first read removed the one queued record, so this one finds the device empty.
    EXPECT_EQ(zkEventRead(r, &e), ZK_ST_FAILURE);
    EXPECT_EQ(zkEventClose(r), ZK_ST_OK);

    int fd = -1;
    ASSERT_EQ(zkNgEventOpen(&fd), 0);
    ASSERT_EQ(zkNgEventRegister(fd, 0x000bffff), 0);
    nm.records.push_back({0x080B0003, 0, 0, 4});
    // Element starts at 9 so that the 0 expected below proves the call wrote it.
    uint32_t key = 0, value = 0, element = 9;
    ASSERT_EQ(zkNgEventRead(fd, &key, &value, &element), 0);
    EXPECT_EQ(key, 0x080B0003u);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(element, 0u);
    EXPECT_EQ(zkNgEventRead(fd, &key, &value, &element), -1);
    EXPECT_EQ(errno, ZK_NG_EAGAIN);
    EXPECT_EQ(zkNgEventClose(fd), 0);
    EXPECT_EQ(zkNgEventRegister(fd, 1), -1);
    EXPECT_EQ(errno, ZK_NG_EBADF);
}

}  // namespace
