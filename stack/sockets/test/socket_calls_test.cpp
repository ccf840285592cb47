// The socket calls against Linux: the platform's numbers come back from real failures, the
// address records keep their length byte, and the card's own families never reach Linux.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/host_api.h"
#include "stack/sockets/test/socket_fixture.h"
#include "tests/support/test_host.h"

namespace {

using namespace sockettest;

// Runs the vx socket calls over loopback and compares their results, errno values and address
// records with the numbers in the fixture. Sockets are held in Fd owners that close them at scope
// end, and peers find each other through boundPort, because the helpers bind to port 0 and let the
// kernel choose. Where a result can arrive late, a test polls a bounded number of times, so a
// missing result fails instead of hanging. The tests stand alone, but the registered family and
// the FakeFamily counters are process-wide and are not reset here.
struct FailureCase {
    const char* name;
    std::function<int()> call;   // -1 expected
    int error;
};

TEST(SocketErrno, RealLinuxFailuresComeBackWithThePlatformsNumbers) {
    // Holding the port without listening keeps any other socket from taking it, so a connect to it
    // is refused for as long as this owner lives.
    Fd closedPortHolder = boundSocket(vx::SOCK_STREAM);   // bound, never listening
    uint16_t closedPort = boundPort(closedPortHolder.get());
    Fd busy = listener(5);
    Fd quietListener = listener(5);
    // Both this listener and the UDP socket below must be non-blocking: their cases wait for
    // something that never comes, and a blocking call would hang the test.
    setNonBlocking(quietListener.get(), true);
    Fd unconnected(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
    Fd udp = boundSocket(vx::SOCK_DGRAM);
    setNonBlocking(udp.get(), true);

    // The calls capture the sockets above by reference, so they may run only within this test's
    // scope.
    std::vector<FailureCase> cases = {
        {"connect to a closed port",
         [&] {
             // This socket closes after the return value is computed but before the loop reads
             // errno, so the case also needs a successful close to leave errno alone.
             Fd s(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
             vx::sockaddr_in a = inet4("127.0.0.1", closedPort);
             return vx::connect(s.get(), sa(&a), sizeof a);
         },
         kEconnrefused},
        {"bind an address in use",
         [&] {
             Fd s(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
             vx::sockaddr_in a = inet4("127.0.0.1", boundPort(busy.get()));
             return vx::bind(s.get(), sa(&a), sizeof a);
         },
         kEaddrinuse},
        {"accept with no connection waiting",
         [&] { return vx::accept(quietListener.get(), nullptr, nullptr); }, kEagain},
        {"receive with nothing there",
         [&] {
             // On Linux EAGAIN and EWOULDBLOCK are one number, but here they differ: the accept
             // case above expects 11 and the receive cases 70, so the layer has to choose by call.
             char c;
             return int(vx::recv(udp.get(), &c, 1, 0));
         },
         kEwouldblock},
        {"receive with MSG_DONTWAIT on a blocking socket",
         [&] {
             // The socket stays blocking, so only the flag keeps this receive from waiting; if the
             // flag were lost on its way to Linux, the test would hang.
             Fd s = boundSocket(vx::SOCK_DGRAM);
             char c;
             return int(vx::recv(s.get(), &c, 1, vx::MSG_DONTWAIT));
         },
         kEwouldblock},
        {"peer of an unconnected socket",
         [&] {
             vx::sockaddr_in a{};
             vx::socklen_t len = sizeof a;
             return vx::getpeername(unconnected.get(), sa(&a), &len);
         },
         kEnotconn},
        {"socket of a family nobody serves", [] { return vx::socket(99, vx::SOCK_STREAM, 0); },
         kEafnosupport},
        {"option without a counterpart",
         [&] { return setIntOption(udp.get(), vx::SOL_SOCKET, 0x4242, 1) ? 0 : -1; },
         kEnoprotoopt},
        {"address record shorter than its family's",
         [&] {
             // The address itself could be bound; only the length of 8 passed below, against the
             // 16 bytes of the record, makes the call fail.
             vx::sockaddr_in a = inet4("127.0.0.1", 0);
             return vx::bind(unconnected.get(), sa(&a), 8);
         },
         kEinval},
    };
    for (const FailureCase& c : cases) {
        // Cleared so that a number left by the case before cannot pass for this one; two
        // neighbouring cases both expect kEwouldblock.
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
}

TEST(SocketErrno, AFullNonBlockingSendWouldBlock) {
    Fd server = listener(5);
    Fd client(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
    vx::sockaddr_in a = inet4("127.0.0.1", boundPort(server.get()));
    ASSERT_EQ(vx::connect(client.get(), sa(&a), sizeof a), 0);
    // The peer is kept open and never reads, so its receive buffer and then the client's send
    // buffer fill up.
    Fd peer(vx::accept(server.get(), nullptr, nullptr));
    ASSERT_GE(peer.get(), 0);
    // A smaller send buffer only makes the connection fill sooner, so the result of setting it is
    // not checked.
    int small = 4096;
    vx::setsockopt(client.get(), vx::SOL_SOCKET, vx::SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(setNonBlocking(client.get(), true));
    std::vector<char> chunk(65536, 'x');
    long n = 0;
    // A partial send is still positive and the loop goes on; it ends at the first send that takes
    // nothing. The limit of 10000 rounds leaves n positive if sends never block, and the check
    // below then fails.
    for (int i = 0; i < 10000 && (n = vx::send(client.get(), chunk.data(), chunk.size(), 0)) > 0;
         ++i) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, kEwouldblock);
}

TEST(SocketErrno, SoErrorOfARefusedNonBlockingConnectIsThePlatformsNumber) {
    Fd holder = boundSocket(vx::SOCK_STREAM);
    Fd s(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
    ASSERT_TRUE(setNonBlocking(s.get(), true));
    vx::sockaddr_in a = inet4("127.0.0.1", boundPort(holder.get()));
    int r = vx::connect(s.get(), sa(&a), sizeof a);
    // Over loopback the refusal may come back from connect itself; SO_ERROR would then have
    // nothing left to report.
    if (r == -1 && errno == kEconnrefused) return;   // refused at once: nothing pending
    ASSERT_EQ(errno, kEinprogress);
    int error = 0;
    // Reading SO_ERROR also clears it, so the loop must stop at the first value that is not zero.
    // It waits about one second at most, 200 times 5 ms.
    for (int i = 0; i < 200 && error == 0; ++i) {
        vx::socklen_t len = sizeof error;
        ASSERT_EQ(vx::getsockopt(s.get(), vx::SOL_SOCKET, vx::SO_ERROR, &error, &len), 0);
        if (!error) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(error, kEconnrefused);
}

TEST(SocketAddress, RecordsCarryTheirLengthAndThePlatformsFamily) {
    Fd v4 = boundSocket(vx::SOCK_DGRAM);
    vx::sockaddr_in a{};
    vx::socklen_t len = sizeof a;
    ASSERT_EQ(vx::getsockname(v4.get(), sa(&a), &len), 0);
    EXPECT_EQ(len, int(sizeof(vx::sockaddr_in)));
    EXPECT_EQ(a.sin_len, sizeof(vx::sockaddr_in));
    EXPECT_EQ(a.sin_family, vx::AF_INET);
    EXPECT_EQ(a.sin_addr.s_addr, vx::inet_addr("127.0.0.1"));

    Fd v6(vx::socket(vx::AF_INET6, vx::SOCK_DGRAM, 0));
    ASSERT_GE(v6.get(), 0);
    vx::sockaddr_in6 b{};
    b.sin6_len = sizeof b;
    b.sin6_family = vx::AF_INET6;
    ASSERT_EQ(vx::inet_pton(vx::AF_INET6, "::1", &b.sin6_addr), 1);
    ASSERT_EQ(vx::bind(v6.get(), sa(&b), sizeof b), 0);
    vx::sockaddr_in6 c{};
    // getsockname overwrites the length with the record's size, so it is set again before each
    // call.
    len = sizeof c;
    ASSERT_EQ(vx::getsockname(v6.get(), sa(&c), &len), 0);
    EXPECT_EQ(c.sin6_len, sizeof(vx::sockaddr_in6));
    EXPECT_EQ(c.sin6_family, vx::AF_INET6);
    EXPECT_NE(c.sin6_port, 0);

    // A short buffer gets what fits and the full length.
    vx::sockaddr_in small{};
    len = 4;
    ASSERT_EQ(vx::getsockname(v4.get(), sa(&small), &len), 0);
    EXPECT_EQ(len, int(sizeof(vx::sockaddr_in)));
    EXPECT_EQ(small.sin_addr.s_addr, 0u);
}

TEST(SocketOptions, ValuesGoToTheRightLinuxOption) {
    Fd v6(vx::socket(vx::AF_INET6, vx::SOCK_DGRAM, 0));
    // Both values are tried so that the system's default cannot pass for a working call. The
    // socket stays unbound because Linux refuses to change this option after a bind.
    for (int on : {1, 0}) {
        ASSERT_TRUE(setIntOption(v6.get(), vx::IPPROTO_IPV6, vx::IPV6_V6ONLY, on));
        int value = -1;
        vx::socklen_t len = sizeof value;
        ASSERT_EQ(vx::getsockopt(v6.get(), vx::IPPROTO_IPV6, vx::IPV6_V6ONLY, &value, &len), 0);
        EXPECT_EQ(value, on);
    }
    Fd tcp(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
    int type = 0;
    vx::socklen_t len = sizeof type;
    ASSERT_EQ(vx::getsockopt(tcp.get(), vx::SOL_SOCKET, vx::SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, vx::SOCK_STREAM);
    vx::linger l{1, 3};
    ASSERT_EQ(vx::setsockopt(tcp.get(), vx::SOL_SOCKET, vx::SO_LINGER, &l, sizeof l), 0);
    vx::linger back{};
    len = sizeof back;
    ASSERT_EQ(vx::getsockopt(tcp.get(), vx::SOL_SOCKET, vx::SO_LINGER, &back, &len), 0);
    EXPECT_EQ(back.l_onoff, 1);
    EXPECT_EQ(back.l_linger, 3);
    ASSERT_TRUE(setIntOption(tcp.get(), vx::IPPROTO_TCP, vx::TCP_NODELAY, 1));
}

TEST(SocketIoctl, ReadCountNonBlockingAndInheritanceByAcceptedSockets) {
    Fd server = listener(5);
    ASSERT_TRUE(setNonBlocking(server.get(), true));
    Fd client(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
    vx::sockaddr_in a = inet4("127.0.0.1", boundPort(server.get()));
    ASSERT_EQ(vx::connect(client.get(), sa(&a), sizeof a), 0);
    Fd peer;
    // The listener does not block, so accept may run before the connection is queued; a failed try
    // leaves peer empty and is repeated.
    for (int i = 0; i < 200 && peer.get() < 0; ++i) {
        peer = Fd(vx::accept(server.get(), nullptr, nullptr));
        if (peer.get() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(peer.get(), 0);
    // The accepted socket is non-blocking like its listener.
    char c;
    // Linux does not pass O_NONBLOCK from a listener to the sockets it accepts, so the layer has
    // to set it; otherwise this receive would block, as nothing has been sent yet.
    EXPECT_EQ(vx::recv(peer.get(), &c, 1, 0), -1);
    EXPECT_EQ(errno, kEwouldblock);

    ASSERT_EQ(vx::send(client.get(), "hello", 5, 0), 5);
    int pending = 0;
    for (int i = 0; i < 200 && pending < 5; ++i) {
        ASSERT_EQ(vx::socketIoctl(peer.get(), vx::FIONREAD, reinterpret_cast<intptr_t>(&pending)),
                  0);
        if (pending < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pending, 5);
    // The flag itself, as callers that treat every descriptor like a pipe pass it.
    ASSERT_EQ(vx::socketIoctl(peer.get(), vx::FIONBIO, 0), 0);
    EXPECT_EQ(vx::recv(peer.get(), &c, 1, vx::MSG_PEEK), 1);
    // Here 1 is the value itself, while setNonBlocking passes the address of an int; the ioctl has
    // to accept both forms and must not read through a small number.
    ASSERT_EQ(vx::socketIoctl(peer.get(), vx::FIONBIO, 1), 0);
    EXPECT_EQ(vx::socketIoctl(peer.get(), 0x7777, reinterpret_cast<intptr_t>(&pending)), -1);
    EXPECT_EQ(errno, kEopnotsupp);
}

TEST(PrintSocket, OnlyABacklogOfMinusOneMarksTheListener) {
    Fd print = listener(-1);
    ASSERT_GE(print.get(), 0);
    EXPECT_TRUE(stackIsPrintSocket(print.get()));
    Fd other = listener(5);
    EXPECT_FALSE(stackIsPrintSocket(other.get()));
    // Listening again with an ordinary backlog drops the mark.
    ASSERT_EQ(vx::listen(print.get(), 3), 0);
    EXPECT_FALSE(stackIsPrintSocket(print.get()));
    ASSERT_EQ(vx::listen(print.get(), -1), 0);
    // The mark is set again before the close, and Linux hands out the lowest free descriptor, so
    // the next socket gets this same number. A mark that outlived the close would show on it.
    int number = print.get();
    print.reset();
    Fd reused(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
    ASSERT_EQ(reused.get(), number);
    EXPECT_FALSE(stackIsPrintSocket(reused.get()));
}

// A family of the card's own: records what reached it; its descriptors are UDP sockets the
// test owns, so that anything that leaked to Linux would be visible.
struct FakeFamily {
    static inline int creates = 0, binds = 0, sends = 0, closes = 0;
    static int create(int, int) {
        ++creates;
        return vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    }
    // The comma expression counts the call and returns 0 for success.
    static int bind(int, const vx::sockaddr*, vx::socklen_t) { return ++binds, 0; }
    // Claims the whole length as sent without sending anything, so the caller's result of 3 for
    // "abc" can only come from here.
    static long sendto(int, const void*, size_t length, int, const vx::sockaddr*, vx::socklen_t) {
        ++sends;
        return long(length);
    }
    static int close(int fd) {
        ++closes;
        return vx::socketClose(fd);   // no longer the family's: goes to Linux
    }
};

TEST(SocketFamilies, TheCardsOwnFamiliesGoToTheirRegisteredStack) {
    // Static, so the table outlives the registration made with its address. Operations not named
    // here are null, which is what the listen check below relies on.
    static const SocketFamilyOps ops = {
        .create = FakeFamily::create, .bind = FakeFamily::bind, .sendto = FakeFamily::sendto,
        .close = FakeFamily::close,
    };
    // Must come before the registration: until then the family is unknown and its sockets are
    // refused.
    EXPECT_EQ(vx::socket(vx::AF_IPX, vx::SOCK_DGRAM, 0), -1);
    EXPECT_EQ(errno, kEafnosupport);
    ASSERT_EQ(stackRegisterSocketFamily(vx::AF_IPX, &ops), 0);
    EXPECT_EQ(stackRegisterSocketFamily(vx::AF_IPX, &ops), -1);
    EXPECT_EQ(errno, kEexist);
    EXPECT_EQ(stackRegisterSocketFamily(vx::AF_INET, &ops), -1);
    EXPECT_EQ(errno, kEinval);

    int fd = vx::socket(vx::AF_IPX, vx::SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FakeFamily::creates, 1);
    EXPECT_TRUE(vx::isSocket(fd));
    vx::sockaddr ipx{};
    ipx.sa_len = sizeof ipx;
    ipx.sa_family = vx::AF_IPX;
    EXPECT_EQ(vx::bind(fd, &ipx, sizeof ipx), 0);
    EXPECT_EQ(FakeFamily::binds, 1);
    EXPECT_EQ(vx::sendto(fd, "abc", 3, 0, &ipx, sizeof ipx), 3);
    // The table names only sendto, so the count of two below shows that a plain send is routed
    // through it as well.
    EXPECT_EQ(vx::send(fd, "de", 2, 0), 2);
    EXPECT_EQ(FakeFamily::sends, 2);
    // What the family does not offer is refused, not tried on Linux.
    EXPECT_EQ(vx::listen(fd, 1), -1);
    EXPECT_EQ(errno, kEopnotsupp);
    EXPECT_EQ(vx::socketClose(fd), 0);
    EXPECT_EQ(FakeFamily::closes, 1);
    EXPECT_FALSE(vx::isSocket(fd));
}

TEST(SocketBlocking, ATaskWaitingInAcceptCanBeDeleted) {
    testsupport::TestHost::get();
    // Static so that the task's function can use it without a capture.
    static Fd server = listener(5);
    ASSERT_GE(server.get(), 0);
    int tid = host_task_start("tAcceptWait", 100, 0, [](void*) {
        vx::accept(server.get(), nullptr, nullptr);
    }, nullptr);
    ASSERT_GT(tid, 0);
    // Gives the task time to reach accept, where no client will ever wake it; a kill before that
    // would not test the blocked call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(host_task_kill(tid), 0);
    bool gone = false;
    // A successful kill does not mean the task has ended yet, so its end is polled for up to about
    // two seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !host_task_alive(tid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    // A static owner would otherwise keep the listener open until the process exits; it is closed
    // only after the wait for the task, which uses it.
    server.reset();
}

}  // namespace
