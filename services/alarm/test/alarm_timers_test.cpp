// Alarm timers against real watchdogs and pipes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/alarm/alarm.h"
#include "platform/ipc/test/ipc_fixture.h"

namespace {

// Each test gets its own pipe, and the alarms under test write their expiry messages into it. The
// pipe holds four messages of 8 bytes, the size of one alarm message, and waiting() counts those
// not yet read. Tests arm an alarm with a few ticks, wait for the count or the alarm's state, and
// delete the alarm themselves. A test that closes the pipe early sets fd_ to -1 so that TearDown
// leaves the number alone.
class AlarmTimers : public ::testing::Test {
protected:
    void SetUp() override {
        ipctest::boot();
        ASSERT_EQ(tmInit(), 0);
        static int serial = 0;
        name_ = "/pipe/tmtest" + std::to_string(serial++);
        ASSERT_EQ(pipeDevCreate(name_.c_str(), 4, 8), 0);
        fd_ = vx::open(name_.c_str(), O_RDWR_FW, 0);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) vx::close(fd_);
        pipeDevDelete(name_.c_str(), 1);
    }
    int waiting() {
        int n = 0;
        vx::ioctl(fd_, FIONMSGS, reinterpret_cast<intptr_t>(&n));
        return n;
    }
    std::string name_;
    int fd_ = -1;
};

TEST_F(AlarmTimers, ZeroSecondsExpireAfterOneTickWithTheMessage) {
    TM_ALARM_ID a = tmAlarmCreate();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tmAlarmStatus(a), TM_ALARM_CREATED);
    uint32_t start = tickGet();
    // Zero seconds become zero ticks, which the alarm takes as 1. The start tick is read before
    // this call, so the difference below cannot come out too small.
    ASSERT_EQ(tmAlarmSet(a, 0, fd_, 0x1234, 0x5678), 0);
    ASSERT_TRUE(ipctest::eventually([&] { return waiting() == 1; }));
    EXPECT_GE(tickGet() - start, 1u);
    // The expiry changes the state before it writes, so a waiting message means the state is
    // already set.
    EXPECT_EQ(tmAlarmStatus(a), TM_ALARM_EXPIRED);
    uint32_t message[2] = {};
    ASSERT_EQ(vx::read(fd_, message, sizeof message), 8);
    EXPECT_EQ(message[0], 0x1234u);
    EXPECT_EQ(message[1], 0x5678u);

    // Cancelling an expired alarm changes nothing.
    EXPECT_EQ(tmAlarmCancel(a), 0);
    EXPECT_EQ(tmAlarmStatus(a), TM_ALARM_EXPIRED);
    EXPECT_EQ(tmAlarmDelete(a), 0);
}

TEST_F(AlarmTimers, ACancelledAlarmWritesNothing) {
    TM_ALARM_ID a = tmAlarmCreate();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(tmAlarmSetTicks(a, 5, fd_, 1, 2), 0);
    EXPECT_EQ(tmAlarmStatus(a), TM_ALARM_ARMED);
    EXPECT_EQ(tmAlarmCancel(a), 0);
    EXPECT_EQ(tmAlarmStatus(a), TM_ALARM_CANCELLED);
    // Ten ticks go well past the five the alarm was set for, so a missed cancel would show as a
    // message.
    taskDelay(10);
    EXPECT_EQ(waiting(), 0);
    // It can be set again from any state.
    ASSERT_EQ(tmAlarmSetTicks(a, 1, fd_, 3, 4), 0);
    ASSERT_TRUE(ipctest::eventually([&] { return waiting() == 1; }));
    EXPECT_EQ(tmAlarmDelete(a), 0);
}

TEST_F(AlarmTimers, BadCallsAreRefused) {
    TM_ALARM_ID a = tmAlarmCreate();
    ASSERT_NE(a, nullptr);
    // Negative ticks are refused before the watchdog or the state is touched.
    EXPECT_EQ(tmAlarmSetTicks(a, -1, fd_, 0, 0), -1);
    EXPECT_EQ(tmAlarmStatus(nullptr), TM_ALARM_INVALID);
    EXPECT_EQ(tmAlarmCancel(nullptr), -1);
    EXPECT_EQ(tmAlarmDelete(nullptr), -1);
    // Zeroed memory has magic 0, and the check stops there without looking at the watchdog.
    TmAlarm* fake = reinterpret_cast<TmAlarm*>(calloc(1, 64));
    EXPECT_EQ(tmParameterCheck(fake), -1);   // no magic
    free(fake);
    EXPECT_EQ(tmAlarmDelete(a), 0);
}

TEST_F(AlarmTimers, TheTableHoldsThreeHundredTwentyLiveAlarms) {
    std::vector<TM_ALARM_ID> alarms;
    // Counts live alarms instead of looping 320 times, so alarms that already exist are allowed
    // for.
    while (tmAlarmCount() < TM_MAX_ALARMS) {
        TM_ALARM_ID a = tmAlarmCreate();
        ASSERT_NE(a, nullptr) << tmAlarmCount();
        alarms.push_back(a);
    }
    // The limit is tested when the alarm is linked into the list, after its memory and watchdog
    // were made; both are released again on this path.
    EXPECT_EQ(tmAlarmCreate(), nullptr);
    ASSERT_EQ(tmAlarmDelete(alarms.back()), 0);
    alarms.pop_back();
    TM_ALARM_ID again = tmAlarmCreate();
    EXPECT_NE(again, nullptr);
    alarms.push_back(again);
    // The limit is shared by the whole process, so the places must be given back for later tests.
    for (TM_ALARM_ID a : alarms) EXPECT_EQ(tmAlarmDelete(a), 0);
}

TEST_F(AlarmTimers, AnExpiryAfterTheDescriptorWasReusedWritesNothing) {
    TM_ALARM_ID a = tmAlarmCreate();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(tmAlarmSetTicks(a, 5, fd_, 9, 9), 0);
    int number = fd_;
    vx::close(fd_);
    // The lowest free number comes back for the next open.
    ASSERT_EQ(pipeDevCreate("/pipe/tmstranger", 4, 8), 0);
    // The new pipe's name differs from the one stored when the alarm was set, so the expiry
    // notices the change even if the descriptor's value repeats.
    int stranger = vx::open("/pipe/tmstranger", O_RDWR_FW, 0);
    fd_ = -1;
    // The state turns to expired before the descriptor is compared, so it is reached although
    // nothing is written.
    ASSERT_TRUE(ipctest::eventually([&] { return tmAlarmStatus(a) == TM_ALARM_EXPIRED; }));
    // The delete waits for an expiry still running, as a close after it must.
    EXPECT_EQ(tmAlarmDelete(a), 0);
    // Starts at -1 so that a failed ioctl is not mistaken for an empty pipe.
    int n = -1;
    vx::ioctl(stranger, FIONMSGS, reinterpret_cast<intptr_t>(&n));
    EXPECT_EQ(n, 0) << "descriptor " << stranger << " (was " << number << ")";
    vx::close(stranger);
    pipeDevDelete("/pipe/tmstranger", 1);
}

}  // namespace
