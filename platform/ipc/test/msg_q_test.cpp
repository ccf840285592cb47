// Message queues.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/ipc/test/ipc_fixture.h"

namespace {

using ipctest::eventually;
using ipctest::spawn;

// Checks message queues from the caller's side: lengths, priorities, timeouts, blocking and
// deletion. Tests that need a queue create their own, so no message carries over from one test to
// the next. Where a call has to block, a spawned task makes it and stores the result in an atomic,
// which the test body polls with a time limit. The layer is booted before the first test and stays
// up for the others.
class MsgQTest : public ::testing::Test {
protected:
    void SetUp() override { ipctest::boot(); }
};

// Folds the result into one string, so a single comparison checks both length and bytes. An empty
// message gives "", which stays distinct from "<fail>". The size may not exceed the 256 bytes of
// b.
std::string receive(MSG_Q_ID q, unsigned size = 64, int ticks = NO_WAIT) {
    char b[256];
    int n = msgQReceive(q, b, size, ticks);
    return n < 0 ? "<fail>" : std::string(b, size_t(n));
}

TEST_F(MsgQTest, LengthsAreCutToTheQueueAndToTheBuffer) {
    MSG_Q_ID q = msgQCreate(4, 5, 0);
    ASSERT_NE(q, nullptr);
    struct Case {
        const char* name;
        const char* sent;
        unsigned bufferSize;
        int stored;
        const char* received;
    };
    const Case cases[] = {
        {"FitsExactly", "abcde", 64, 5, "abcde"},
        {"LongerThanTheMaximum", "abcdefgh", 64, 5, "abcde"},
        {"ShortBufferDropsTheRest", "vwxyz", 2, 5, "vw"},
        {"Empty", "", 64, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(msgQSend(q, c.sent, unsigned(strlen(c.sent)), NO_WAIT, MSG_PRI_NORMAL), c.stored) << c.name;
        EXPECT_EQ(receive(q, c.bufferSize), c.received) << c.name;
        // Zero shows that a short read used up the whole message: after "vw" the bytes "xyz" are
        // gone, not left for the next receive.
        EXPECT_EQ(msgQNumMsgs(q), 0) << c.name;
    }
    EXPECT_EQ(msgQDelete(q), 0);
}

TEST_F(MsgQTest, UrgentMessagesComeFirst) {
    MSG_Q_ID q = msgQCreate(4, 8, 0);
    msgQSend(q, "n1", 2, NO_WAIT, MSG_PRI_NORMAL);
    msgQSend(q, "n2", 2, NO_WAIT, MSG_PRI_NORMAL);
    msgQSend(q, "u1", 2, NO_WAIT, MSG_PRI_URGENT);
    int len = -1;
    // Room for one length is enough here, since all three messages are two bytes long; the count
    // still covers the whole queue.
    MSG_Q_INFO info{0, &len, 1};
    EXPECT_EQ(msgQInfoGet(q, &info), 0);
    EXPECT_EQ(info.numMsgs, 3);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(receive(q), "u1");
    EXPECT_EQ(receive(q), "n1");
    EXPECT_EQ(receive(q), "n2");
    msgQDelete(q);
}

TEST_F(MsgQTest, FullAndEmptyQueuesTimeOut) {
    MSG_Q_ID q = msgQCreate(1, 8, 0);
    EXPECT_EQ(receive(q), "<fail>");
    EXPECT_EQ(errno, OS_ERR_TIMEOUT);
    EXPECT_EQ(msgQSend(q, "a", 1, NO_WAIT, 0), 1);
    EXPECT_EQ(msgQSend(q, "b", 1, NO_WAIT, 0), -1);
    uint32_t before = tickGet();
    EXPECT_EQ(msgQSend(q, "b", 1, 5, 0), -1);
    EXPECT_EQ(errno, OS_ERR_TIMEOUT);
    // Unsigned subtraction gives the right elapsed ticks even if the counter wraps between the two
    // readings.
    EXPECT_GE(tickGet() - before, 5u);
    msgQDelete(q);
}

TEST_F(MsgQTest, BlockedSenderAndReceiverAreServed) {
    MSG_Q_ID q = msgQCreate(1, 8, 0);
    // -2 means "not returned yet": it is neither the failure value -1 nor a byte count.
    std::atomic<int> got{-2};
    spawn("tMqRecv", [&] {
        char b[8];
        got = msgQReceive(q, b, sizeof b, WAIT_FOREVER);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(got.load(), -2);
    EXPECT_EQ(msgQSend(q, "abc", 3, WAIT_FOREVER, 0), 3);
    EXPECT_TRUE(eventually([&] { return got.load() == 3; }));

    msgQSend(q, "x", 1, NO_WAIT, 0);   // now full
    std::atomic<int> sent{-2};
    spawn("tMqSend", [&] { sent = msgQSend(q, "yz", 2, WAIT_FOREVER, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sent.load(), -2);
    EXPECT_EQ(receive(q), "x");
    EXPECT_TRUE(eventually([&] { return sent.load() == 2; }));
    EXPECT_EQ(receive(q), "yz");
    msgQDelete(q);
}

TEST_F(MsgQTest, DeleteWakesEveryReceiverWithFailure) {
    MSG_Q_ID q = msgQCreate(2, 8, 0);
    std::atomic<int> done{0}, failures{0}, codes{0};
    for (int i = 0; i < 3; ++i) {
        spawn("tMqDel", [&] {
            char b[8];
            // The task reads errno itself, right after its own receive, and raises done last, so
            // failures and codes are final once done reaches 3.
            if (msgQReceive(q, b, sizeof b, WAIT_FOREVER) == -1) ++failures;
            if (errno == OS_ERR_SEM_DELETED) ++codes;
            ++done;
        });
    }
    // Gives the three tasks time to block, so that the delete finds them waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(msgQDelete(q), 0);
    EXPECT_TRUE(eventually([&] { return done.load() == 3; }));
    EXPECT_EQ(failures.load(), 3);
    EXPECT_EQ(codes.load(), 3);
}

TEST_F(MsgQTest, CallsOnAnInvalidQueueSetErrno3) {
    EXPECT_EQ(msgQNumMsgs(nullptr), -1);
    EXPECT_EQ(errno, MSG_Q_ERR_INVALID);
    EXPECT_EQ(msgQSend(nullptr, "a", 1, 0, 0), -1);
    EXPECT_EQ(errno, MSG_Q_ERR_INVALID);
    EXPECT_EQ(msgQDelete(nullptr), -1);
    EXPECT_EQ(msgQCreate(0, 8, 0), nullptr);
}

}  // namespace

namespace {

TEST_F(MsgQTest, ReceiverDeletedInItsWaitDoesNotHoldUpTheDelete) {
    MSG_Q_ID q = msgQCreate(2, 8, 0);
    std::atomic<bool> returned{false};
    int tid = spawn("tMqGone", [&] {
        char b[8];
        msgQReceive(q, b, sizeof b, WAIT_FOREVER);
        returned = true;
    });
    ASSERT_NE(tid, ERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(taskDelete(tid), OK);
    ASSERT_TRUE(eventually([&] { return taskIdVerify(tid) == ERROR; }));
    std::atomic<bool> deleted{false};
    // The delete runs in a task of its own, so one that blocked would fail the 3000 ms poll
    // instead of hanging the test.
    spawn("tMqDeleter", [&] { deleted = msgQDelete(q) == 0; });
    EXPECT_TRUE(eventually([&] { return deleted.load(); }, 3000));
    EXPECT_FALSE(returned.load());
}

}  // namespace
