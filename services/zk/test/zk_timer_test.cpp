// Timers readable as descriptors, and message queues under the zk names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "services/alarm/alarm.h"
#include "platform/ipc/test/ipc_fixture.h"
#include "services/zk/zk.h"

namespace {

// Tests timers that can be waited on like descriptors, and message queues with time-outs. Each
// test begins with boot(), which starts the IPC layer and then calls tmInit, before any timer or
// queue is opened. An expired timer leaves a message waiting, so select or zkBlock finds it ready
// until that message is cleared, cancelled or replaced.
void boot() {
    ipctest::boot();
    tmInit();
}

// A zero time-out makes select a poll that returns at once. Its first argument is one more than
// the highest descriptor, hence fd + 1.
bool readableNow(int fd) {
    vx::fd_set r;
    vx::fdZero(&r);
    vx::fdSet(fd, &r);
    vx::timeval zero{0, 0};
    return zkSelect(fd + 1, &r, nullptr, nullptr, &zero) == 1 && vx::fdIsSet(fd, &r);
}

TEST(ZkTimer, ATimerCancelledAfterItExpiredIsNotReadable) {
    boot();
    int fd = -1;
    ASSERT_EQ(zkNgTimerOpen(&fd), 0);
    EXPECT_FALSE(readableNow(fd));
    vx::timeval tenMs{0, 10000};
    ASSERT_EQ(zkNgTimerSet(fd, &tenMs), 0);
    taskDelay(5);   // 50 ms: expired, its message waiting
    EXPECT_TRUE(readableNow(fd));
    // Cancelling must also remove the message of an expiry that has already happened, which is why
    // the clear below finds nothing and reports ZK_NG_EAGAIN.
    ASSERT_EQ(zkNgTimerCancel(fd), 0);
    EXPECT_FALSE(readableNow(fd));
    EXPECT_EQ(zkNgTimerClear(fd), -1);
    EXPECT_EQ(errno, ZK_NG_EAGAIN);
    EXPECT_EQ(zkNgTimerClose(fd), 0);
    EXPECT_EQ(zkNgTimerSet(fd, &tenMs), -1);
    EXPECT_EQ(errno, ZK_NG_EBADF);
}

TEST(ZkTimer, ReArmingReplacesAWaitingExpiry) {
    boot();
    int fd = -1;
    ASSERT_EQ(zkNgTimerOpen(&fd), 0);
    vx::timeval tenMs{0, 10000}, oneSecond{1, 0};
    ASSERT_EQ(zkNgTimerSet(fd, &tenMs), 0);
    taskDelay(5);
    // Setting the timer again discards the first expiry's message; otherwise the descriptor would
    // look ready a second too early.
    ASSERT_EQ(zkNgTimerSet(fd, &oneSecond), 0);
    EXPECT_FALSE(readableNow(fd));
    EXPECT_EQ(zkNgTimerClose(fd), 0);
}

TEST(ZkTimer, AClassicTimerWakesItsHandleAndIsCleared) {
    boot();
    brantle_resource_t* timer = nullptr;
    ASSERT_EQ(zkTimerOpen(&timer, 0x77), ZK_ST_OK);
    // Compares just the 11 characters of the prefix and leaves the rest of the pipe name open.
    EXPECT_EQ(strncmp(timer->pipeName, "/pipe/timer", 11), 0);
    zkHandle_t* h = nullptr;
    ASSERT_EQ(zkHandleCreate(&h), ZK_ST_OK);
    ASSERT_EQ(zkHandleAddResourceMode(h, timer, ZK_MODE_READ), ZK_ST_OK);
    zkTimeout_t twentyMs{0, 20000}, twoSeconds{2, 0}, zero{0, 0};
    ASSERT_EQ(zkTimerSet(timer, &twentyMs), ZK_ST_OK);
    uint32_t start = tickGet();
    // The two-second limit is only a guard, as the timer should end the wait after about 20 ms.
    ASSERT_EQ(zkBlock(h, &twoSeconds), ZK_ST_OK);
    // Asks for one tick and not two, because the timer may be set part of the way through a tick.
    EXPECT_GE(tickGet() - start, 1u);
    EXPECT_EQ(zkHandleQueryResource(h, timer, ZK_MODE_READ), 1);
    EXPECT_EQ(zkTimerClear(timer), ZK_ST_OK);
    // A zero record polls: with the message cleared, the handle has nothing ready.
    EXPECT_EQ(zkBlock(h, &zero), ZK_ST_TIMEOUT);
    EXPECT_EQ(zkTimerClear(timer), ZK_ST_FAILURE);
    EXPECT_EQ(zkTimerClose(timer), ZK_ST_OK);
    zkHandleDestroy(&h);
}

TEST(ZkMsgQ, SendReceiveAndTimeOuts) {
    boot();
    zkMsgQ_t q = nullptr;
    // Room for two messages of up to 16 bytes each.
    ASSERT_EQ(zkOSMsgQCreate(&q, 2, 16), ZK_ST_OK);
    ASSERT_EQ(zkOSMsgQSend(q, "job", 3), ZK_ST_OK);
    EXPECT_EQ(zkOSMsgQCount(q), 1);
    // Zeroed because only three bytes are sent, without a terminator, and the result is compared
    // as a string.
    char buffer[16] = {};
    EXPECT_EQ(zkOSMsgQReceive(q, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "job");
    zkTimeout_t twoTicks{0, 20000};
    EXPECT_EQ(zkOSMsgQTimedReceive(q, buffer, sizeof buffer, &twoTicks), ZK_ST_TIMEOUT);
    vx::timeval t{0, 20000};
    // On an empty queue the zkNg receive sets ZK_NG_ETIME, while the timed send to a full queue
    // below sets ZK_NG_ETIMEDOUT.
    EXPECT_EQ(zkNgOSMsgQTimedReceive(q, buffer, sizeof buffer, &t), -1);
    EXPECT_EQ(errno, ZK_NG_ETIME);
    // These two messages fill the queue, so a third send can only wait and time out.
    ASSERT_EQ(zkNgOSMsgQSend(q, "a", 1), 0);
    ASSERT_EQ(zkNgOSMsgQSend(q, "b", 1), 0);
    EXPECT_EQ(zkOSMsgQTimedSend(q, "c", 1, &twoTicks), ZK_ST_TIMEOUT);
    EXPECT_EQ(zkNgOSMsgQTimedSend(q, "c", 1, &t), -1);
    EXPECT_EQ(errno, ZK_NG_ETIMEDOUT);
    EXPECT_EQ(zkOSMsgQDestroy(&q), ZK_ST_OK);
    EXPECT_EQ(q, nullptr);
}

}  // namespace
