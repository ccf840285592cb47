// The socket layer against real peers: socat on loopback, and multicast inside a network
// namespace of the test's own.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "stack/sockets/test/socket_fixture.h"

namespace {

using namespace sockettest;

TEST(SocketPeers, AnEchoServerAnswersSocat) {
    Fd server = listener(-1);
    ASSERT_GE(server.get(), 0);
    uint16_t port = boundPort(server.get());
    auto client = std::async(std::launch::async, [port] {
        return runCommand("printf ping | timeout 10 socat -t1 - TCP:127.0.0.1:" +
                          std::to_string(port));
    });
    vx::sockaddr_in from{};
    vx::socklen_t len = sizeof from;
    Fd peer(vx::accept(server.get(), sa(&from), &len));
    ASSERT_GE(peer.get(), 0);
    EXPECT_EQ(from.sin_family, vx::AF_INET);
    EXPECT_EQ(from.sin_addr.s_addr, vx::inet_addr("127.0.0.1"));
    ASSERT_TRUE(setReceiveTimeout(peer.get(), 5000));
    char buffer[16];
    long n = vx::recv(peer.get(), buffer, sizeof buffer, 0);
    ASSERT_EQ(n, 4);
    ASSERT_EQ(vx::send(peer.get(), buffer, size_t(n), 0), 4);
    vx::shutdown(peer.get(), vx::SHUT_WR);
    EXPECT_EQ(client.get(), "ping");
}

TEST(SocketPeers, AClientReadsWhatASocatServerSends) {
    Fd probe = boundSocket(vx::SOCK_STREAM);
    uint16_t port = boundPort(probe.get());
    probe.reset();
    auto server = std::async(std::launch::async, [port] {
        return runCommand("echo -n hello | timeout 10 socat -u - TCP-LISTEN:" +
                          std::to_string(port) + ",bind=127.0.0.1,reuseaddr");
    });
    Fd s;
    vx::sockaddr_in to = inet4("127.0.0.1", port);
    for (int i = 0; i < 500; ++i) {
        s = Fd(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
        if (vx::connect(s.get(), sa(&to), sizeof to) == 0) break;
        ASSERT_EQ(errno, kEconnrefused);
        s.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(s.get(), 0);
    ASSERT_TRUE(setReceiveTimeout(s.get(), 5000));
    std::string got;
    char buffer[16];
    long n;
    while ((n = vx::recv(s.get(), buffer, sizeof buffer, 0)) > 0) got.append(buffer, size_t(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, "hello");
    server.get();
}

// Runs body in a thread of its own inside a fresh network namespace.
void inNamespace(const std::function<void()>& body) {
    bool entered = false;
    std::thread t([&] {
        entered = enterNewNetworkNamespace();
        if (entered) body();
    });
    t.join();
    if (!entered) GTEST_SKIP() << "no permission for network namespaces";
}

TEST(SocketPeers, MulticastIsReceivedAfterJoiningAndNotAfterLeaving) {
    inNamespace([] {
        ASSERT_EQ(runCommand("ip route add 224.0.0.0/4 dev lo && echo ok"), "ok\n");
        Fd s(vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0));
        ASSERT_TRUE(setIntOption(s.get(), vx::SOL_SOCKET, vx::SO_REUSEADDR, 1));
        vx::sockaddr_in any = inet4("0.0.0.0", 17007);
        ASSERT_EQ(vx::bind(s.get(), sa(&any), sizeof any), 0);
        char address[vx::INET_ADDR_LEN];
        ASSERT_EQ(ifAddrGet("lo", address), 0);
        EXPECT_STREQ(address, "127.0.0.1");
        vx::ip_mreq group{{vx::inet_addr("239.255.7.7")}, {vx::inet_addr(address)}};
        ASSERT_EQ(vx::setsockopt(s.get(), vx::IPPROTO_IP, vx::IP_ADD_MEMBERSHIP, &group,
                                 sizeof group), 0);
        const std::string send =
            "printf hello | socat -u - UDP4-DATAGRAM:239.255.7.7:17007,ip-multicast-if=127.0.0.1";
        runCommand(send);
        ASSERT_TRUE(setReceiveTimeout(s.get(), 3000));
        char buffer[16];
        long n = vx::recv(s.get(), buffer, sizeof buffer, 0);
        ASSERT_EQ(n, 5);
        EXPECT_EQ(std::string(buffer, 5), "hello");

        ASSERT_EQ(vx::setsockopt(s.get(), vx::IPPROTO_IP, vx::IP_DROP_MEMBERSHIP, &group,
                                 sizeof group), 0);
        runCommand(send);
        ASSERT_TRUE(setReceiveTimeout(s.get(), 300));
        EXPECT_EQ(vx::recv(s.get(), buffer, sizeof buffer, 0), -1);
        EXPECT_EQ(errno, kEwouldblock);
    });
}

TEST(SocketPeers, ConnectInProgressAndAlready) {
    inNamespace([] {
        // A subnet behind a veth whose far end is down: the SYN is never answered.
        ASSERT_EQ(runCommand("ip link add zjd0 type veth peer name zjd1 && "
                             "ip addr add 10.9.9.1/24 dev zjd0 && ip link set zjd0 up && echo ok"),
                  "ok\n");
        Fd s(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
        ASSERT_TRUE(setNonBlocking(s.get(), true));
        vx::sockaddr_in to = inet4("10.9.9.2", 9100);
        EXPECT_EQ(vx::connect(s.get(), sa(&to), sizeof to), -1);
        EXPECT_EQ(errno, kEinprogress);
        EXPECT_EQ(vx::connect(s.get(), sa(&to), sizeof to), -1);
        EXPECT_EQ(errno, kEalready);
        unsigned index = vx::if_nametoindex("zjd0");
        EXPECT_GT(index, 0u);
        EXPECT_EQ(vx::if_nametoindex("nosuch0"), 0u);
    });
}

}  // namespace
