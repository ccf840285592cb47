// Pipe devices, alone and in select beside a socket.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/ipc/test/ipc_fixture.h"
#include "stack/sockets/sockets.h"

namespace {

using ipctest::eventually;
using ipctest::spawn;

// Drives a pipe device through the ordinary file calls and checks what they return, how blocked
// calls wake and how select sees the pipe. The fixture creates a pipe of three messages of up to
// eight bytes for each of its tests and deletes it afterwards. That delete is checked and is
// refused while a descriptor is open, so a test has to close what it opened. The last test stands
// outside the fixture and follows a task's standard output from the console into a pipe of its
// own.
class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ipctest::boot();
        ASSERT_EQ(pipeDevCreate(name, 3, 8), 0);
    }
    void TearDown() override { EXPECT_EQ(pipeDevDelete(name, 0), 0); }
    int open(int flags) { return vx::open(name, flags, 0); }
    static constexpr const char* name = "/pipe/test";
};

TEST_F(PipeTest, DirectionAndBlockingErrors) {
    int rd = open(O_RDONLY_FW), wr = open(O_WRONLY_FW), nb = open(O_RDWR_FW | O_NONBLOCK_FW);
    struct Case {
        const char* name;
        std::function<int()> call;
        int errnoExpected;
    };
    char b[8];
    const Case cases[] = {
        {"ReadOnWriteOnly", [&] { return vx::read(wr, b, sizeof b); }, PIPE_ERR_DIRECTION},
        {"WriteOnReadOnly", [&] { return vx::write(rd, "x", 1); }, PIPE_ERR_DIRECTION},
        {"EmptyNonBlockingRead", [&] { return vx::read(nb, b, sizeof b); }, OS_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        // Cleared first, so that a value left by the previous case cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(errno, c.errnoExpected) << c.name;
    }
    for (int fd : {rd, wr, nb}) vx::close(fd);
}

TEST_F(PipeTest, ACloseDuringAnotherTasksReadWaitsForThatReadToEnd) {
    int rd = open(O_RDONLY_FW), wr = open(O_WRONLY_FW);
    ASSERT_GE(rd, 0);
    std::atomic<int> got{-2};
    char buffer[8] = {};
    int tid = spawn("tPipeRd", [&] { got = vx::read(rd, buffer, sizeof buffer); });
    ASSERT_NE(tid, ERROR);
    int opens = -1;
    // This also holds before the reader has started, which is why a short delay follows to let it
    // enter its read.
    ASSERT_TRUE(eventually([&] {
        return vx::ioctl(wr, FIONREAD, reinterpret_cast<intptr_t>(&opens)) == 0 && got == -2;
    }));
    taskDelay(2);   // the reader is inside the driver now
    // Taken while both descriptors are open, as the baseline for the two later counts.
    const int before = iosOpenCount();
    // The close returns while the read is still blocked, as nothing has been written yet. What
    // waits for the read is the release of the underlying open.
    EXPECT_EQ(vx::close(rd), 0);
    EXPECT_EQ(vx::read(rd, buffer, 1), -1);   // closed for every later call at once
    EXPECT_EQ(errno, 9);
    EXPECT_EQ(iosOpenCount(), before);        // but its open lives while the read runs
    EXPECT_EQ(vx::write(wr, "late", 4), 4);
    ASSERT_TRUE(eventually([&] { return got == 4; }));
    // The buffer was zeroed and the message has four bytes, so the text is terminated.
    EXPECT_STREQ(buffer, "late");
    // With the read over, the held open goes too: one fewer than the baseline, with wr still open.
    EXPECT_TRUE(eventually([&] { return iosOpenCount() == before - 1; }));
    vx::close(wr);
}

TEST_F(PipeTest, MessagesAndIoctls) {
    int fd = open(O_RDWR_FW);
    EXPECT_EQ(vx::write(fd, "hello", 5), 5);
    // The 16 bytes are cut to the pipe's message size of 8, and the return value tells the caller
    // so.
    EXPECT_EQ(vx::write(fd, "overlong-message", 16), 8);
    int n = -1;
    EXPECT_EQ(vx::ioctl(fd, FIONREAD, reinterpret_cast<intptr_t>(&n)), 0);
    // FIONREAD gives the length of the first message, 5, and not the 13 bytes queued in all.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(vx::ioctl(fd, FIONMSGS, reinterpret_cast<intptr_t>(&n)), 0);
    EXPECT_EQ(n, 2);
    char nameBuf[32];
    EXPECT_EQ(vx::ioctl(fd, FIOGETNAME, reinterpret_cast<intptr_t>(nameBuf)), 0);
    EXPECT_STREQ(nameBuf, name);
    char b[16] = {};
    // One read takes one message: the buffer has room for 16 bytes, yet the second message is not
    // appended.
    EXPECT_EQ(vx::read(fd, b, sizeof b), 5);
    EXPECT_STREQ(b, "hello");
    EXPECT_EQ(vx::ioctl(fd, FIOFLUSH, 0), 0);
    EXPECT_EQ(vx::ioctl(fd, FIONMSGS, reinterpret_cast<intptr_t>(&n)), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(vx::ioctl(fd, FIONREAD, reinterpret_cast<intptr_t>(&n)), 0);
    EXPECT_EQ(n, 0);
    // The descriptor was opened as blocking and the pipe is now empty, so without this switch the
    // next read would wait for a message.
    EXPECT_EQ(vx::ioctl(fd, FIONBIO, 1), 0);
    EXPECT_EQ(vx::read(fd, b, sizeof b), -1);   // now non-blocking
    EXPECT_EQ(vx::ioctl(fd, 12345, 0), 0);      // others do nothing
    vx::close(fd);
}

TEST_F(PipeTest, CreateAndDeleteByExactName) {
    EXPECT_EQ(pipeDevCreate(name, 1, 1), -1);   // exists
    EXPECT_EQ(pipeDevDelete("/pipe/none", 0), -1);
    // A mere prefix of an existing name must not match.
    EXPECT_EQ(pipeDevDelete("/pipe/tes", 0), -1);
    int fd = open(O_RDWR_FW);
    EXPECT_EQ(pipeDevDelete(name, 0), -1);   // still open
    EXPECT_EQ(errno, 16);
    vx::close(fd);
}

TEST_F(PipeTest, WriteSelectOnAFullPipeWakesOnRead) {
    int fd = open(O_RDWR_FW);
    // Three messages fill the pipe, so it is not writable when select starts.
    for (int i = 0; i < 3; ++i) vx::write(fd, "m", 1);
    std::atomic<int> result{-2};
    // The task fills this set, and the test looks at it only after result has changed, when select
    // is done with it.
    vx::fd_set w;
    spawn("tPipeWsel", [&] {
        vx::fdZero(&w);
        vx::fdSet(fd, &w);
        // Ten seconds outlast the five-second poll below, so a select that is never woken fails
        // the poll first.
        vx::timeval tv{10, 0};
        result = vx::select(fd + 1, nullptr, &w, nullptr, &tv);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -2);
    char b[4];
    // Taking one message leaves two of three, which makes the pipe writable and should end the
    // select.
    EXPECT_EQ(vx::read(fd, b, sizeof b), 1);
    EXPECT_TRUE(eventually([&] { return result.load() == 1; }));
    EXPECT_TRUE(vx::fdIsSet(fd, &w));
    vx::close(fd);
}

// A task waits on the pipe and a UDP socket together.
TEST_F(PipeTest, SelectOnPipeAndSocketWakesForEitherAlone) {
    int pfd = open(O_RDWR_FW);
    int sfd = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    ASSERT_GE(sfd, 0);
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_addr.s_addr = vx::htonl(0x7F000001);
    ASSERT_EQ(vx::bind(sfd, reinterpret_cast<vx::sockaddr*>(&a), sizeof a), 0);
    vx::socklen_t len = sizeof a;
    // The socket was bound with port 0, so the system picked a free port; this call writes it back
    // into the address for the sender to use.
    vx::getsockname(sfd, reinterpret_cast<vx::sockaddr*>(&a), &len);
    int port = vx::ntohs(a.sin_port);

    struct Case {
        const char* name;
        std::function<void()> wake;
        bool pipeSet, socketSet;
    };
    const Case cases[] = {
        {"DatagramFromSocat",
         [&] {
             std::string cmd = "echo x | socat -u - UDP4-SENDTO:127.0.0.1:" + std::to_string(port);
             ASSERT_EQ(system(cmd.c_str()), 0);
         },
         false, true},
        {"PipeWrite", [&] { EXPECT_EQ(vx::write(pfd, "p", 1), 1); }, true, false},
    };
    for (const Case& c : cases) {
        std::atomic<int> result{-2};
        vx::fd_set r;
        spawn("tPipeSel", [&] {
            vx::fdZero(&r);
            vx::fdSet(pfd, &r);
            vx::fdSet(sfd, &r);
            vx::timeval tv{10, 0};
            // select wants the highest descriptor plus one, and either of the two may be the
            // higher.
            result = vx::select((pfd > sfd ? pfd : sfd) + 1, &r, nullptr, nullptr, &tv);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(result.load(), -2) << c.name;
        c.wake();
        ASSERT_TRUE(eventually([&] { return result.load() != -2; })) << c.name;
        EXPECT_EQ(result.load(), 1) << c.name;
        EXPECT_EQ(vx::fdIsSet(pfd, &r), c.pipeSet) << c.name;
        EXPECT_EQ(vx::fdIsSet(sfd, &r), c.socketSet) << c.name;
        char b[16];
        // Takes out what woke the select; left in place, it would make the next case return at
        // once.
        if (c.pipeSet) {
            EXPECT_EQ(vx::read(pfd, b, sizeof b), 1);
        }
        if (c.socketSet) {
            // Two bytes, because echo adds a line feed to the "x".
            EXPECT_EQ(vx::read(sfd, b, sizeof b), 2);
        }
    }
    vx::close(sfd);
    vx::close(pfd);
}

}  // namespace

namespace {

TEST(StdStreams, ConsoleUntilRedirectedThenThePipe) {
    ipctest::boot();
    auto& host = testsupport::TestHost::get();
    // The task library opened the devices at its start; opening them again changes nothing.
    ASSERT_EQ(iosStdDevicesInit(), 0);
    EXPECT_GT(taskGetGlobStdFd(STD_OUT), STD_ERR);
    host.console();
    EXPECT_EQ(vx::write(1, "to-console\n", 11), 11);
    EXPECT_NE(host.console().find("to-console"), std::string::npos);

    ASSERT_EQ(pipeDevCreate("/pipe/stdout", 4, 32), 0);
    int p = vx::open("/pipe/stdout", O_RDWR_FW, 0);
    // Opened by the test's own task before the redirection. The write through it below still lands
    // in the pipe, so the target follows the writing task at the time of the write.
    int dev = vx::open("/dev/stdout", O_WRONLY_FW, 0);
    ASSERT_GE(dev, 0);
    std::atomic<bool> done{false};
    ipctest::spawn("tStdRedir", [&] {
        taskSetStdFd(0, 1, p);
        vx::write(1, "fd-one", 6);
        vx::write(dev, "device", 6);
        done = true;
    });
    ASSERT_TRUE(ipctest::eventually([&] { return done.load(); }));
    char b[16] = {};
    // The two writes arrive as separate messages in the order they were made, six bytes each.
    EXPECT_EQ(vx::read(p, b, sizeof b), 6);
    EXPECT_EQ(std::string(b, 6), "fd-one");
    EXPECT_EQ(vx::read(p, b, sizeof b), 6);
    EXPECT_EQ(std::string(b, 6), "device");
    EXPECT_EQ(host.console().find("fd-one"), std::string::npos);
    char in[4];
    EXPECT_EQ(vx::read(1, in, sizeof in), -1);   // the output stream cannot be read
    EXPECT_EQ(vx::close(1), -1);                  // nor closed
    EXPECT_EQ(errno, 9);
    vx::close(dev);
    vx::close(p);
    pipeDevDelete("/pipe/stdout", 0);
}

}  // namespace
