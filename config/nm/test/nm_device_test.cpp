// "/dev/nm" through the descriptor calls: subscriptions by ioctl, FIONREAD, whole-record
// reads, and a select that waits on a change record and a UDP socket together.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/sockets/sockets.h"
#include "tests/support/test_host.h"

namespace {

using namespace std::chrono_literals;

// Drives the notification device the way a task would, with real changes of one data-manager key
// as the source of records. The fixture starts the device and the data manager, creates the key
// and opens a descriptor for each test. The tests then subscribe, change the key and check byte
// counts, reads and refused calls. The last test blocks a second thread in select and wakes it
// from the main thread, first by a key change and then by a datagram.
constexpr uint32_t kKey = 0x08611001;

class NmDevice : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        vxwInit();
        ASSERT_EQ(nmInit(), 0);
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        // The key exists before any filter is added, so the record its creation raises does not
        // show up in the counts below.
        ASSERT_EQ(dmCreateUint32(kKey, dmGetDefault, dmSetDefault, nullptr, 0, &value_, 1), 0);
        fd_ = vx::open("/dev/nm", 0, 0);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        // The descriptor goes first because nmShutdown deletes the manager and with it the handles
        // still open.
        vx::close(fd_);
        dmShutdown();
        nmShutdown();
    }
    int pending() {
        // Starts at -1 so that an ioctl which succeeds without storing a count would be noticed.
        int n = -1;
        EXPECT_EQ(vx::ioctl(fd_, FIONREAD, reinterpret_cast<intptr_t>(&n)), 0);
        return n;
    }

    uint32_t value_ = 0;
    int fd_ = -1;
};

TEST_F(NmDevice, RecordsThroughTheDescriptor) {
    EXPECT_EQ(nmAddFilter(fd_, kKey), 0);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(dmSetUint32(kKey, 9, 0), 1);
    // Two changes leave two records of 16 bytes, hence 32 pending. Their sum still cannot be read
    // in one call.
    EXPECT_EQ(dmSetUint32(kKey, 10, 0), 1);
    EXPECT_EQ(pending(), 32);

    uint8_t raw[32];
    errno = 0;
    EXPECT_EQ(vx::read(fd_, raw, 32), -1) << "a read takes exactly one record";
    EXPECT_EQ(errno, 0x16);
    ASSERT_EQ(vx::read(fd_, raw, 16), 16);
    tNotification r;
    std::memcpy(&r, raw, sizeof r);
    EXPECT_EQ(r.key, kKey);
    EXPECT_EQ(r.index, 0u);
    EXPECT_EQ(r.value, 9u);
    EXPECT_EQ(r.taskId, static_cast<uint32_t>(taskIdSelf()));
    EXPECT_EQ(vx::read(fd_, raw, 16), 16);
    EXPECT_EQ(vx::read(fd_, raw, 16), 0) << "empty: no wait";

    EXPECT_EQ(nmDelFilter(fd_, kKey), 0);
    EXPECT_EQ(dmSetUint32(kKey, 11, 0), 0);
    EXPECT_EQ(pending(), 0);
}

TEST_F(NmDevice, RefusedCalls) {
    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"FIONREAD without a pointer", vx::ioctl(fd_, FIONREAD, 0)},
        {"unknown ioctl", vx::ioctl(fd_, 0x4242, 0)},
        {"write", vx::write(fd_, "x", 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, -1) << c.name;
    EXPECT_EQ(nmDelFilter(fd_, 0x08610099), 0) << "never subscribed";
}

TEST_F(NmDevice, SelectWakesOnARecordOrASocket) {
    int udp = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_addr.s_addr = vx::htonl(0x7F000001);
    // The port was left at 0, so the stack picks a free one and getsockname fetches it for the
    // sender.
    ASSERT_EQ(vx::bind(udp, reinterpret_cast<vx::sockaddr*>(&a), sizeof a), 0);
    vx::socklen_t len = sizeof a;
    vx::getsockname(udp, reinterpret_cast<vx::sockaddr*>(&a), &len);
    const int port = vx::ntohs(a.sin_port);
    // The filter is 0x0061ffff, so the wake-up is tested through the component and not the exact
    // key.
    nmAddFilter(fd_, nmComponentFilter(kKey));

    struct Case {
        const char* name;
        void (*wake)(int port);
        bool device, socket;
    } cases[] = {
        {"a change record", [](int) { dmSetUint32(kKey, 77, 0); }, true, false},
        {"a datagram from socat", [](int p) {
             std::string cmd = "echo x | socat -u - UDP4-SENDTO:127.0.0.1:" + std::to_string(p);
             ASSERT_EQ(std::system(cmd.c_str()), 0);
         }, false, true},
    };
    for (const Case& c : cases) {
        // Select returns -1, 0 or a count, so -2 means that it has not returned.
        std::atomic<int> result{-2};
        vx::fd_set r;
        std::thread waiter([&] {
            vx::fdZero(&r);
            vx::fdSet(fd_, &r);
            vx::fdSet(udp, &r);
            vx::timeval tv{10, 0};
            result = vx::select((fd_ > udp ? fd_ : udp) + 1, &r, nullptr, nullptr, &tv);
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(result.load(), -2) << c.name << ": nothing pending yet";
        c.wake(port);
        // The waiter writes the set, so it must have ended before r is examined.
        waiter.join();
        EXPECT_EQ(result.load(), 1) << c.name;
        EXPECT_EQ(vx::fdIsSet(fd_, &r), c.device) << c.name;
        EXPECT_EQ(vx::fdIsSet(udp, &r), c.socket) << c.name;
        uint8_t b[16];
        // Whatever woke the select is consumed, or the next case would find it still ready and
        // return at once.
        if (c.device) {
            EXPECT_EQ(vx::read(fd_, b, 16), 16);
        }
        if (c.socket) {
            // echo adds a newline to the x, which makes 2 bytes.
            EXPECT_EQ(vx::read(udp, b, sizeof b), 2);
        }
    }

    // A record queued before the select starts: ready at once.
    dmSetUint32(kKey, 78, 0);
    vx::fd_set r;
    vx::fdZero(&r);
    vx::fdSet(fd_, &r);
    vx::timeval tv{5, 0};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vx::select(fd_ + 1, &r, nullptr, nullptr, &tv), 1);
    // A select that missed the earlier record would run its full 5 seconds and return 0; the 1
    // second bound shows that it did not wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    vx::close(udp);
}

}  // namespace
