// "/dev/fdsignal" and "/dev/fdnslookup" through the I/O calls and select.

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/ezj/ezj.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "services/reactor/pseudo_devices.h"
#include "services/reactor/test/reactor_fixture.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"
#include "tests/support/eventually.h"

namespace reactortest {
namespace {

using namespace std::chrono_literals;

class FdSignalTest : public ReactorTest {};

// Signals are a flag and not a count: two sends before a read give one readable byte of value 1,
// and the read after it returns 0 instead of blocking.
TEST_F(FdSignalTest, SignalsBeforeOneReadLeaveOnePending) {
    SignalFd s;
    ASSERT_GE(s.fd, 0);
    EXPECT_FALSE(readable(s.fd));
    char b = 0;
    EXPECT_EQ(vx::read(s.fd, &b, 1), 0);   // nothing pending
    EXPECT_EQ(sendFdSignal(s.fd), 0);
    EXPECT_EQ(sendFdSignal(s.fd), 0);
    EXPECT_TRUE(readable(s.fd));
    EXPECT_EQ(vx::read(s.fd, &b, 1), 1);
    EXPECT_EQ(b, 1);
    EXPECT_FALSE(readable(s.fd));
    EXPECT_EQ(vx::read(s.fd, &b, 1), 0);
}

TEST_F(FdSignalTest, SignalFromAnotherTaskWakesASelectingOne) {
    SignalFd s;
    std::thread sender([fd = s.fd] {
        std::this_thread::sleep_for(50ms);
        sendFdSignal(fd);
    });
    vx::fd_set r;
    vx::fdZero(&r);
    vx::fdSet(s.fd, &r);
    vx::timeval limit{5, 0};
    auto before = std::chrono::steady_clock::now();
    // A missed wake-up would end at the 5 second limit with a result of 0. The sender signals
    // after 50 ms, so the 3 second bound below leaves room for a slow host.
    EXPECT_EQ(vx::select(s.fd + 1, &r, nullptr, nullptr, &limit), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    // The checks above do not abort the test, so the join is reached even when they fail, and the
    // descriptor stays open until the sender is done.
    sender.join();
}

TEST_F(FdSignalTest, OnlyItsOwnDescriptorsAndReadSelects) {
    EXPECT_EQ(sendFdSignal(-1), -1);
    int other = vx::open("/dev/fdnslookup", 0, 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(sendFdSignal(other), -1);
    vx::close(other);
    SignalFd s;
    int number = s.fd;
    vx::close(s.fd);
    // Keeps the destructor of s from closing the number a second time, when it might already
    // belong to another descriptor.
    s.fd = -1;
    EXPECT_EQ(sendFdSignal(number), -1);   // closed

    SignalFd w;
    vx::fd_set ws;
    vx::fdZero(&ws);
    vx::fdSet(w.fd, &ws);
    vx::timeval zero{};
    // Selecting for writing is refused with -1; the zero limit alone would have given 0.
    EXPECT_EQ(vx::select(w.fd + 1, nullptr, &ws, nullptr, &zero), -1);
}

class FdNsLookupTest : public ReactorTest {};

// Asks one question on a descriptor of its own and returns the four-byte answer in network byte
// order, as inet_addr() gives it. An unknown name is answered with -1, while 0 is returned along
// with a test failure when no answer came in time.
int32_t lookUp(const char* name, int timeoutSeconds) {
    int fd = vx::open("/dev/fdnslookup", 2, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(vx::write(fd, name, strlen(name)), int(strlen(name)));
    vx::fd_set r;
    vx::fdZero(&r);
    vx::fdSet(fd, &r);
    vx::timeval limit{timeoutSeconds, 0};
    int32_t address = 0;
    if (vx::select(fd + 1, &r, nullptr, nullptr, &limit) == 1) {
        EXPECT_EQ(vx::read(fd, &address, sizeof address), 4);
    } else {
        ADD_FAILURE() << "no answer for " << name;
    }
    vx::close(fd);
    return address;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return zjtest::eventually(done, limit, 10ms);
}

TEST_F(FdNsLookupTest, NamesOfTheHostTableAndUnknownNames) {
    ASSERT_EQ(hostAdd("card-peer", "192.0.2.41"), 0);
    EXPECT_EQ(lookUp("card-peer", 10), int32_t(vx::inet_addr("192.0.2.41")));
    EXPECT_EQ(lookUp("no-such-host.invalid", 30), -1);
    hostDelete("card-peer", "192.0.2.41");
}

TEST_F(FdNsLookupTest, ReadBeforeTheAnswerAndBadNames) {
    int fd = vx::open("/dev/fdnslookup", 2, 0);
    ASSERT_GE(fd, 0);
    int32_t address = 0;
    EXPECT_EQ(vx::read(fd, &address, sizeof address), 0);   // nothing asked yet
    EXPECT_EQ(vx::write(fd, "", 0), -1);
    std::string tooLong(300, 'a');
    EXPECT_EQ(vx::write(fd, tooLong.data(), tooLong.size()), -1);
    vx::close(fd);
}

TEST_F(FdNsLookupTest, ClosingDuringTheLookupLeavesNothingBehind) {
    ASSERT_EQ(hostAdd("card-peer2", "192.0.2.42"), 0);
    // Even rounds close the descriptor right after one question, odd rounds after a second one on
    // the same descriptor.
    for (int round = 0; round < 20; ++round) {
        int fd = vx::open("/dev/fdnslookup", 2, 0);
        ASSERT_GE(fd, 0);
        vx::write(fd, "card-peer2", 10);
        if (round % 2) vx::write(fd, "card-peer2", 10);   // a second question replaces the first
        vx::close(fd);
    }
    // The lookups may outlive their descriptors for a while, so the request count and then the
    // task are polled until they are gone.
    EXPECT_TRUE(eventually([] { return reactor::lookupRequestsAlive() == 0; }, 20s));
    EXPECT_TRUE(eventually([] { return taskNameToId("tFdNsLkup") == ERROR; }, 5s));
    hostDelete("card-peer2", "192.0.2.42");
}

}  // namespace
}  // namespace reactortest

namespace reactortest {
namespace {

class FdTimerTest : public ReactorTest {
protected:
    // The timers run on watchdogs, so their library is set up before each test of this group.
    void SetUp() override { wdLibInit(); }
};

// Ticks until the descriptor became readable, or -1 within the limit.
int ticksUntilReadable(int fd, int limitTicks) {
    uint32_t start = tickGet();
    vx::fd_set r;
    vx::fdZero(&r);
    vx::fdSet(fd, &r);
    long rate = sysClkRateGet();
    // The rest below a second becomes microseconds: at a clock rate of 60, 200 ticks give 3
    // seconds and 20 * 16666 = 333320 microseconds.
    vx::timeval tv{limitTicks / rate, (limitTicks % rate) * (1000000 / rate)};
    if (vx::select(fd + 1, &r, nullptr, nullptr, &tv) != 1) return -1;
    return int(tickGet() - start);
}

TEST_F(FdTimerTest, RestartedBeforeExpiryFiresOnceAfterTheNewDelay) {
    int fd = vx::open("/dev/fdtimer", 0, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vx::ioctl(fd, FDTIMER_START, 10), 0);
    taskDelay(5);
    ASSERT_EQ(vx::ioctl(fd, FDTIMER_START, 30), 0);   // before the first expiry
    int waited = ticksUntilReadable(fd, 200);
    // Two ticks of slack, because counting starts after the restart. The first delay would have
    // shown after about 5 ticks, well under this bound.
    EXPECT_GE(waited, 28);
    EXPECT_LT(waited, 150);
    char b;
    EXPECT_EQ(vx::read(fd, &b, 1), 1);
    EXPECT_EQ(ticksUntilReadable(fd, 50), -1);   // once only
    vx::close(fd);
}

TEST_F(FdTimerTest, CancelAndNegativeStartStopIt) {
    struct Case {
        const char* name;
        int command;
        intptr_t argument;
    };
    const Case cases[] = {
        {"cancel", FDTIMER_CANCEL, 0},
        {"negative start only cancels", FDTIMER_START, -1},
    };
    for (const Case& c : cases) {
        int fd = vx::open("/dev/fdtimer", 0, 0);
        ASSERT_EQ(vx::ioctl(fd, FDTIMER_START, 5), 0) << c.name;
        EXPECT_EQ(vx::ioctl(fd, c.command, c.argument), 0) << c.name;
        // Thirty ticks are well past the delay of 5, so a timer still running would show.
        EXPECT_EQ(ticksUntilReadable(fd, 30), -1) << c.name;
        vx::close(fd);
    }
}

TEST_F(FdTimerTest, AnUnreadExpiryIsForgottenByARestart) {
    int fd = vx::open("/dev/fdtimer", 0, 0);
    ASSERT_EQ(vx::ioctl(fd, FDTIMER_START, 1), 0);
    // The expiry is waited for but not read, so the restart below has to clear it.
    ASSERT_GE(ticksUntilReadable(fd, 100), 0);
    ASSERT_EQ(vx::ioctl(fd, FDTIMER_START, 20), 0);
    EXPECT_FALSE(readable(fd));
    EXPECT_GE(ticksUntilReadable(fd, 100), 15);
    vx::close(fd);
}

TEST_F(FdTimerTest, ClosedWhileRunningAndSignalledLikeAnyOther) {
    for (int i = 0; i < 50; ++i) {
        int fd = vx::open("/dev/fdtimer", 0, 0);
        // Delays of 0, 1 and 2 ticks against a pause of one tick in odd rounds put the close
        // before, around and after the expiry.
        ASSERT_EQ(vx::ioctl(fd, FDTIMER_START, i % 3), 0);
        if (i % 2) taskDelay(1);
        vx::close(fd);   // the watchdog goes with the descriptor, fired or not
    }
    int fd = vx::open("/dev/fdtimer", 0, 0);
    EXPECT_EQ(sendFdSignal(fd), 0);
    EXPECT_TRUE(readable(fd));
    vx::close(fd);
}

}  // namespace
}  // namespace reactortest
