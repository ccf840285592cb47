// select over devices and sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/io/test/test_device.h"
#include "stack/sockets/sockets.h"
#include "tests/support/test_host.h"
#include "tests/support/eventually.h"

namespace {

using namespace std::chrono_literals;
using iotest::TestDevice;

// Checks select on devices, alone and together with a socket of the network stack: wakeups,
// timeouts, refused arguments, and cleanup after a close or a task delete. A waiter usually runs
// in a second thread or task while the test makes the device ready and then looks at the result
// and the sets. TestDevice's selects and unselects counters show when a wait has been set up and
// taken down. Tests begin with the shared boot and use their own device names.
void boot() {
    testsupport::TestHost::get();
    vxwInit();
}

bool eventually(const std::function<bool()>& cond) { return zjtest::eventually(cond, 2000ms); }

// Splits into seconds and microseconds: 1500 gives {1, 500000}.
vx::timeval ms(long n) { return vx::timeval{n / 1000, (n % 1000) * 1000}; }

// Waits for one descriptor to become readable: 1 when it is ready, 0 on a timeout, -1 when select
// refuses.
int selectRead(int fd, long timeoutMs) {
    vx::fd_set r;
    vx::fdZero(&r);
    vx::fdSet(fd, &r);
    vx::timeval tv = ms(timeoutMs);
    int n = vx::select(fd + 1, &r, nullptr, nullptr, &tv);
    return n > 0 && vx::fdIsSet(fd, &r) ? 1 : n;
}

// A UDP socket of the network stack on loopback.
struct UdpSocket {
    int fd = -1;
    int port = 0;
    // The port is left 0 for bind, so the stack picks a free one, and getsockname reads back which
    // it was. Senders use that port.
    UdpSocket() {
        fd = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
        vx::sockaddr_in a{};
        a.sin_len = sizeof a;
        a.sin_family = vx::AF_INET;
        a.sin_addr.s_addr = vx::htonl(0x7F000001);
        vx::bind(fd, reinterpret_cast<vx::sockaddr*>(&a), sizeof a);
        vx::socklen_t len = sizeof a;
        vx::getsockname(fd, reinterpret_cast<vx::sockaddr*>(&a), &len);
        port = vx::ntohs(a.sin_port);
    }
    ~UdpSocket() { vx::close(fd); }
};

TEST(Select, UnarmedDeviceIsWokenByNothing) {
    boot();
    TestDevice dev("/tsel/unarmed");
    int fd = vx::open("/tsel/unarmed", 0, 0);
    dev.wakeupReader(dev.contexts.at(0));   // never armed: nothing to wake
    // The wakeup came before any select, so it must not be remembered: the wait has to run its
    // full 50 ms and report nothing.
    EXPECT_EQ(selectRead(fd, 50), 0);
    EXPECT_EQ(dev.selects.load(), 1);
    // A wait that times out must still take its node off the device, once for the one time it was
    // armed.
    EXPECT_EQ(dev.unselects.load(), 1);
    vx::close(fd);
}

TEST(Select, ReadyDeviceReturnsAtOnce) {
    boot();
    TestDevice dev("/tsel/ready");
    dev.readable = true;
    int fd = vx::open("/tsel/ready", 0, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(selectRead(fd, 5000), 1);
    // Far below the 5 s timeout, so passing means that the select did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    vx::close(fd);
}

TEST(Select, DeviceAndSocketInOneWait) {
    boot();
    TestDevice dev("/tsel/mixed");
    UdpSocket udp;
    int dfd = vx::open("/tsel/mixed", 0, 0);
    ASSERT_GE(dfd, 0);
    // What ends the wait, and which of the two descriptors must be left in the set afterwards.
    struct Case {
        const char* name;
        std::function<void()> wake;
        bool deviceSet, socketSet;
    };
    const Case cases[] = {
        {"DatagramFromSocat",
         [&] {
             std::string cmd = "echo x | socat -u - UDP4-SENDTO:127.0.0.1:" + std::to_string(udp.port);
             ASSERT_EQ(system(cmd.c_str()), 0);
         },
         false, true},
        {"DeviceBecomesReadable", [&] { dev.becomeReadable(); }, true, false},
    };
    for (const Case& c : cases) {
        // select does not return -2, so this value means that the waiter has not come back yet.
        std::atomic<int> result{-2};
        vx::fd_set r;
        std::thread waiter([&] {
            vx::fdZero(&r);
            vx::fdSet(dfd, &r);
            vx::fdSet(udp.fd, &r);
            vx::timeval tv = ms(10000);
            result = vx::select((dfd > udp.fd ? dfd : udp.fd) + 1, &r, nullptr, nullptr, &tv);
        });
        // Gives the waiter time to block, so that the wakeup itself is tested and not a descriptor
        // that was ready beforehand.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(result.load(), -2) << c.name;
        c.wake();
        waiter.join();
        EXPECT_EQ(result.load(), 1) << c.name;
        // The set is read only after the join, when the waiter no longer writes to it. Just the
        // ready descriptor may remain in it.
        EXPECT_EQ(vx::fdIsSet(dfd, &r), c.deviceSet) << c.name;
        EXPECT_EQ(vx::fdIsSet(udp.fd, &r), c.socketSet) << c.name;
        char b[16];
        if (c.socketSet) {
            // echo sends "x" and a newline, hence 2 bytes. Reading them also empties the socket,
            // which would otherwise be ready at once in the next case.
            EXPECT_EQ(vx::read(udp.fd, b, sizeof b), 2);
        }
        dev.readable = false;
    }
    vx::close(dfd);
}

// The set is passed as the write set only, so the wait must arm the device's writer side and
// wakeupWriter must end it.
TEST(Select, DeviceWriteSelectIsWokenByItsWriter) {
    boot();
    TestDevice dev("/tsel/write");
    int fd = vx::open("/tsel/write", 0, 0);
    std::atomic<int> result{-2};
    vx::fd_set w;
    std::thread waiter([&] {
        vx::fdZero(&w);
        vx::fdSet(fd, &w);
        vx::timeval tv = ms(10000);
        result = vx::select(fd + 1, nullptr, &w, nullptr, &tv);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), -2);
    dev.becomeWritable();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(vx::fdIsSet(fd, &w));
    vx::close(fd);
}

TEST(Select, BadArgumentsAreRefused) {
    boot();
    vx::fd_set r;
    vx::fdZero(&r);
    vx::timeval negative{-1, 0};
    // The descriptor count is too large here, and in the next call the timeout is negative; both
    // give errno 22.
    EXPECT_EQ(vx::select(2049, &r, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(vx::select(1, &r, nullptr, nullptr, &negative), -1);
    EXPECT_EQ(errno, 22);
    vx::fdSet(2000, &r);   // no such descriptor
    vx::timeval zero{0, 0};
    // The count has to be 2001 for descriptor 2000 to be looked at. The range is valid but nothing
    // is open there, so errno is 9 and not 22.
    EXPECT_EQ(vx::select(2001, &r, nullptr, nullptr, &zero), -1);
    EXPECT_EQ(errno, 9);
}

TEST(Select, LateWakeupOfAClosedDescriptorReachesNothing) {
    boot();
    TestDevice dev("/tsel/late");
    int fd = vx::open("/tsel/late", 0, 0);
    // A zero timeout does not block, but it passes through the device once and so fills the
    // context's readNode.
    EXPECT_EQ(selectRead(fd, 0), 0);
    // Copied before the close, because closing deletes the context that holds the node.
    SEL_WAKEUP_NODE stale = dev.contexts.at(0)->readNode;
    vx::close(fd);
    int again = vx::open("/tsel/late", 0, 0);
    // The case needs the same number again: only then could the old node be mistaken for one of
    // the new descriptor.
    ASSERT_EQ(again, fd);   // Linux hands the lowest number out again
    selWakeup(&stale);
    EXPECT_EQ(selectRead(again, 0), 0);
    vx::close(again);
}

TEST(Select, TaskDeletedWhileBlockedReleasesTheDevice) {
#if defined(__SANITIZE_THREAD__)
    // The deleted task unwinds out of the cancellation signal's handler, and the sanitizer
    // stops following its locks from there on: every later access would look like a race.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    boot();
    // Static, because the task's entry is a lambda without captures and runs on a task of its own.
    static TestDevice* dev = new TestDevice("/tsel/deleted");
    static int fd = vx::open("/tsel/deleted", 0, 0);
    static std::atomic<bool> returned{false};
    int tid = ezjTaskSpawn("tSelDeleted", 70, 0, 8192,
                           [](void*) {
                               selectRead(fd, 60000);
                               returned = true;
                           },
                           nullptr);
    ASSERT_GT(tid, 0);
    // The counter goes up at the end of FIOSELECT, when the node is already armed; the short sleep
    // after it lets the task get from there into the wait.
    ASSERT_TRUE(eventually([] { return dev->selects.load() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ezjTaskDelete(tid), 0);
    // The task unwinds after it is marked dead: wait for its release of the device.
    ASSERT_TRUE(eventually([] { return dev->unselects.load() == 1; }));
    // The task must end inside select, so the line after selectRead may not have run.
    EXPECT_FALSE(returned.load());
    // The context can be read here because unselects is raised only after handleUnselect is done.
    EXPECT_FALSE(dev->contexts.at(0)->readArmed);
    dev->becomeReadable();   // nobody is armed any more
    EXPECT_EQ(vx::close(fd), 0);
}

}  // namespace
