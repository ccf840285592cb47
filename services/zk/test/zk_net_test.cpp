// zk sockets: the status mapping driven by real Linux failures, the print-socket mark, and
// multicast membership by interface name inside a namespace of the test's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "services/zk/zk.h"
#include "stack/sockets/test/socket_fixture.h"

namespace {

using namespace sockettest;

// Exercises the zk socket calls over real sockets, so refused ports, empty queues and full buffers
// produce the errors whose zk status is compared. Socket owns one resource and closes it when its
// scope ends; bindLoopback and portOf let the system choose a port and read it back, so the plain
// loopback tests need no fixed number. The multicast and pending-connect tests change routes or
// interfaces, and therefore run through inNamespace on a thread with its own network namespace.
struct Socket {
    brantle_resource_t* r = nullptr;
    // A failed creation is not reported here, since gtest's ASSERT macros cannot be used in a
    // constructor; r then stays null and the destructor skips the close.
    explicit Socket(int type, int family = vx::AF_INET) { zkNetSocket(family, type, 0, &r); }
    ~Socket() {
        if (r) zkNetClose(r);
    }
    // A copy would close the same resource a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

// Port 0 asks the system for a free port, which portOf can then report.
void bindLoopback(brantle_resource_t* r, uint16_t port = 0) {
    vx::sockaddr_in a = inet4("127.0.0.1", port);
    ASSERT_EQ(zkNetBind(r, sa(&a), sizeof a), ZK_ST_OK);
}

// The port comes back in host byte order, or as 0 when the name cannot be read.
uint16_t portOf(brantle_resource_t* r) {
    vx::sockaddr_in a{};
    int len = sizeof a;
    return zkNetGetSockName(r, sa(&a), &len) == ZK_ST_OK ? vx::ntohs(a.sin_port) : 0;
}

TEST(ZkNet, StatusMappingFromRealFailures) {
    Socket closed(vx::SOCK_STREAM);   // bound, never listening: its port refuses
    // Staying bound keeps the port taken, so no other program can start listening on it while the
    // test expects a refusal.
    bindLoopback(closed.r);
    Socket quiet(vx::SOCK_STREAM);
    bindLoopback(quiet.r);
    ASSERT_EQ(zkNetListen(quiet.r, 5), ZK_ST_OK);
    ASSERT_EQ(zkNetSetNonBlocking(quiet.r, 1), ZK_ST_OK);
    Socket udp(vx::SOCK_DGRAM);
    bindLoopback(udp.r);
    ASSERT_EQ(zkNetSetNonBlocking(udp.r, 1), ZK_ST_OK);

    // The calls are stored and run only in the loop at the end, when the three sockets they
    // capture by reference are ready.
    struct Case {
        const char* name;
        std::function<zkStatus_t()> call;
        zkStatus_t status;
    };
    // Two similar conditions map differently: an accept with nobody waiting is ZK_ST_IN_PROGRESS,
    // while a receive with no data is ZK_ST_WOULD_BLOCK. The last case hands an IPv6 address to an
    // IPv4 socket.
    std::vector<Case> cases = {
        {"connect to a closed port",
         [&] {
             Socket s(vx::SOCK_STREAM);
             vx::sockaddr_in a = inet4("127.0.0.1", portOf(closed.r));
             return zkNetConnect(s.r, sa(&a), sizeof a);
         },
         ZK_ST_NET_FAILURE},
        {"accept with no connection waiting",
         [&] {
             brantle_resource_t* a = nullptr;
             return zkNetAccept(quiet.r, &a, nullptr, nullptr);
         },
         ZK_ST_IN_PROGRESS},
        {"receive with nothing there",
         [&] {
             char c;
             return zkNetRecv(udp.r, &c, 1, 0);
         },
         ZK_ST_WOULD_BLOCK},
        {"send to an unreachable family record",
         [&] {
             vx::sockaddr_in6 a{};
             a.sin6_len = sizeof a;
             a.sin6_family = vx::AF_INET6;
             return zkNetSendTo(udp.r, "x", 1, 0, sa(&a), sizeof a);
         },
         ZK_ST_NET_FAILURE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.status) << c.name;
}

TEST(ZkNet, AFullNonBlockingSendWouldBlock) {
    Socket server(vx::SOCK_STREAM);
    bindLoopback(server.r);
    ASSERT_EQ(zkNetListen(server.r, 5), ZK_ST_OK);
    Socket client(vx::SOCK_STREAM);
    vx::sockaddr_in a = inet4("127.0.0.1", portOf(server.r));
    ASSERT_EQ(zkNetConnect(client.r, sa(&a), sizeof a), ZK_ST_OK);
    brantle_resource_t* peer = nullptr;
    ASSERT_EQ(zkNetAccept(server.r, &peer, nullptr, nullptr), ZK_ST_OK);
    // A small send buffer makes the connection fill up sooner.
    ASSERT_EQ(zkNetSetSendBuf(client.r, 4096), ZK_ST_OK);
    ASSERT_EQ(zkNetSetNonBlocking(client.r, 1), ZK_ST_OK);
    std::vector<char> chunk(65536, 'x');
    zkStatus_t s = 0;
    // The peer never reads, so the buffers on both sides fill until a send returns something other
    // than a positive count. The limit of 10000 rounds, at most 655,360,000 bytes, ends the loop
    // if that never happens.
    for (int i = 0; i < 10000 && (s = zkNetSend(client.r, chunk.data(), int(chunk.size()), 0)) > 0;
         ++i) {
    }
    EXPECT_EQ(s, ZK_ST_WOULD_BLOCK);
    // The accepted resource has no Socket around it, so it must be closed by hand.
    EXPECT_EQ(zkNetClose(peer), ZK_ST_OK);
}

TEST(ZkNet, ABacklogOfZeroOpensAPrintSocket) {
    Socket print(vx::SOCK_STREAM);
    bindLoopback(print.r);
    ASSERT_EQ(zkNetListen(print.r, 0), ZK_ST_OK);
    EXPECT_TRUE(zkNetIsPrintSocket(print.r));
    // The mark has to reach the stack's own record of the descriptor as well as the zk resource.
    EXPECT_TRUE(stackIsPrintSocket(print.r->fd));
    Socket other(vx::SOCK_STREAM);
    bindLoopback(other.r);
    ASSERT_EQ(zkNetListen(other.r, 4), ZK_ST_OK);
    EXPECT_FALSE(zkNetIsPrintSocket(other.r));
    EXPECT_FALSE(stackIsPrintSocket(other.r->fd));
}

TEST(ZkNet, AServiceListenerServesEveryAddressOfItsFamily) {
    // An IPv6 listener takes IPv4 clients too; a backlog of 0 marks a print listener; a plain
    // descriptor listens the same way; a family without a wildcard address is refused.
    Socket six(vx::SOCK_STREAM, vx::AF_INET6);
    ASSERT_EQ(zkNetListenOn(six.r, vx::AF_INET6, 0, 0), ZK_ST_OK);
    EXPECT_TRUE(zkNetIsPrintSocket(six.r));
    vx::sockaddr_in6 me{};
    int len = sizeof me;
    ASSERT_EQ(zkNetGetSockName(six.r, sa(&me), &len), ZK_ST_OK);
    Socket v4(vx::SOCK_STREAM);
    // The port is read from the IPv6 listener's own name, so this IPv4 connect is aimed at that
    // same listener.
    vx::sockaddr_in to = inet4("127.0.0.1", vx::ntohs(me.sin6_port));
    EXPECT_EQ(zkNetConnect(v4.r, sa(&to), sizeof to), ZK_ST_OK);

    Fd plain(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
    ASSERT_EQ(zkBSDListenOn(plain.get(), vx::AF_INET, 0, 4), 0);
    Socket client(vx::SOCK_STREAM);
    // Reuses the address record, now with the port of the plain descriptor's listener.
    to = inet4("127.0.0.1", boundPort(plain.get()));
    EXPECT_EQ(zkNetConnect(client.r, sa(&to), sizeof to), ZK_ST_OK);

    Socket other(vx::SOCK_STREAM);
    EXPECT_EQ(zkNetListenOn(other.r, vx::AF_UNSPEC, 0, 4), ZK_ST_NET_FAILURE);
}

TEST(ZkNet, PeerAddressHelpers) {
    Socket server(vx::SOCK_STREAM);
    bindLoopback(server.r);
    ASSERT_EQ(zkNetListen(server.r, 5), ZK_ST_OK);
    Socket client(vx::SOCK_STREAM);
    vx::sockaddr_in a = inet4("127.0.0.1", portOf(server.r));
    ASSERT_EQ(zkNetConnect(client.r, sa(&a), sizeof a), ZK_ST_OK);
    // Both sides are IPv4 addresses in network byte order, so they compare without conversion.
    EXPECT_EQ(pell_tcpClientIpAddress(client.r), vx::inet_addr("127.0.0.1"));
    char text[vx::INET6_ADDRSTRLEN];
    ASSERT_EQ(pell_tcpClientInetAddress(client.r->fd, text, sizeof text), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    unsigned char v6[16];
    // A successful IPv6 conversion yields 0 and fills all 16 bytes; the same text asked for as
    // IPv4 yields ZK_INET_INVALID.
    EXPECT_EQ(zkInet_pton(vx::AF_INET6, "::1", v6), 0u);
    EXPECT_EQ(zkInet_pton(vx::AF_INET, "::1", v6), ZK_INET_INVALID);
}

// Entering a network namespace affects only the calling thread, so the body gets a new thread and
// the rest of the process keeps its network. The join comes before entered is read, and the skip
// is raised back on the caller's thread.
void inNamespace(const std::function<void()>& body) {
    bool entered = false;
    std::thread t([&] {
        entered = enterNewNetworkNamespace();
        if (entered) body();
    });
    t.join();
    if (!entered) GTEST_SKIP() << "no permission for network namespaces";
}

TEST(ZkNet, MulticastJoinAndLeaveByInterfaceName) {
    inNamespace([] {
        // The new namespace needs a route for multicast addresses. The echo turns success into
        // output that can be compared, because it runs only if the ip command succeeded.
        ASSERT_EQ(runCommand("ip route add 224.0.0.0/4 dev lo && echo ok"), "ok\n");
        Socket s(vx::SOCK_DGRAM);
        ASSERT_EQ(zkNetIPSetReuseAddr(s.r, 1), ZK_ST_OK);
        vx::sockaddr_in any = inet4("0.0.0.0", 17007);
        ASSERT_EQ(zkNetBind(s.r, sa(&any), sizeof any), ZK_ST_OK);
        uint32_t group = zkInet_addr("239.255.7.7");
        // An unknown interface name must fail without spoiling the valid join that follows on the
        // same socket.
        EXPECT_EQ(zkNetIPSetMulticastJoin(s.r, group, "nosuch0"), ZK_ST_NET_FAILURE);
        ASSERT_EQ(zkNetIPSetMulticastJoin(s.r, group, "lo"), ZK_ST_OK);
        const std::string send =
            "printf hello | socat -u - UDP4-DATAGRAM:239.255.7.7:17007,ip-multicast-if=127.0.0.1";
        runCommand(send);
        // Up to 3 seconds are allowed for delivery, so a lost datagram fails the test instead of
        // hanging it.
        ASSERT_TRUE(setReceiveTimeout(s.r->fd, 3000));
        char buffer[16];
        ASSERT_EQ(zkNetRecv(s.r, buffer, sizeof buffer, 0), 5);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        ASSERT_EQ(zkNetIPSetMulticastLeave(s.r, group, "lo"), ZK_ST_OK);
        runCommand(send);
        // Here the time-out is the expected result: after leaving the group the same datagram must
        // not arrive. The wait is kept to 300 ms because it is normally spent in full.
        ASSERT_TRUE(setReceiveTimeout(s.r->fd, 300));
        EXPECT_EQ(zkNetRecv(s.r, buffer, sizeof buffer, 0), ZK_ST_WOULD_BLOCK);
    });
}

TEST(ZkNet, ConnectInProgressMapsToItsStatus) {
    inNamespace([] {
        ASSERT_EQ(runCommand("ip link add zjd0 type veth peer name zjd1 && "
                             "ip addr add 10.9.9.1/24 dev zjd0 && ip link set zjd0 up && echo ok"),
                  "ok\n");
        Socket s(vx::SOCK_STREAM);
        ASSERT_EQ(zkNetSetNonBlocking(s.r, 1), ZK_ST_OK);
        vx::sockaddr_in to = inet4("10.9.9.2", 9100);
        EXPECT_EQ(zkNetConnect(s.r, sa(&to), sizeof to), ZK_ST_IN_PROGRESS);
        // Linux reports a repeated connect on a pending socket with a different errno from the
        // first, yet both must give the same status.
        EXPECT_EQ(zkNetConnect(s.r, sa(&to), sizeof to), ZK_ST_IN_PROGRESS);
    });
}

}  // namespace
