// Waiting on handles: zkBlock with a zero time-out, readiness of sockets, and an echo service
// built on the zk calls that answers socat.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/io/io.h"
#include "platform/os/test/os_test_support.h"
#include "services/zk/zk.h"
#include "stack/sockets/test/socket_fixture.h"

namespace {

using namespace sockettest;

void boot() {
    ostest::boot();
    vxwInit();
}

brantle_resource_t* listenOnLoopback(int backlog, uint16_t* port) {
    brantle_resource_t* r = nullptr;
    if (zkNetSocket(vx::AF_INET, vx::SOCK_STREAM, 0, &r) != ZK_ST_OK) return nullptr;
    vx::sockaddr_in a = inet4("127.0.0.1", 0);
    int len = sizeof a;
    if (zkNetBind(r, sa(&a), sizeof a) != ZK_ST_OK || zkNetListen(r, backlog) != ZK_ST_OK ||
        zkNetGetSockName(r, sa(&a), &len) != ZK_ST_OK) {
        zkNetClose(r);
        return nullptr;
    }
    *port = vx::ntohs(a.sin_port);
    return r;
}

TEST(ZkBlock, ZeroTimeOutWithNothingReadyTimesOut) {
    boot();
    uint16_t port = 0;
    brantle_resource_t* listener = listenOnLoopback(5, &port);
    ASSERT_NE(listener, nullptr);
    zkHandle_t* h = nullptr;
    ASSERT_EQ(zkHandleCreate(&h), ZK_ST_OK);
    ASSERT_EQ(zkHandleAddResourceMode(h, listener, ZK_MODE_READ), ZK_ST_OK);
    zkTimeout_t zero{0, 0};
    EXPECT_EQ(zkBlock(h, &zero), ZK_ST_TIMEOUT);
    EXPECT_EQ(zkHandleQueryResource(h, listener, ZK_MODE_READ), 0);

    // A pending connection makes the listener readable; a cleared handle waits on nothing.
    Fd client(vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0));
    vx::sockaddr_in to = inet4("127.0.0.1", port);
    ASSERT_EQ(vx::connect(client.get(), sa(&to), sizeof to), 0);
    zkTimeout_t second{1, 0};
    EXPECT_EQ(zkBlock(h, &second), ZK_ST_OK);
    EXPECT_EQ(zkHandleQueryResource(h, listener, ZK_MODE_READ), 1);
    ASSERT_EQ(zkHandleClearAllResources(h), ZK_ST_OK);
    EXPECT_EQ(zkBlock(h, &zero), ZK_ST_TIMEOUT);
    EXPECT_EQ(zkHandleQueryResource(h, listener, ZK_MODE_READ), 0);

    // Closing a resource takes it out of its handle.
    ASSERT_EQ(zkHandleAddResourceMode(h, listener, ZK_MODE_READ), ZK_ST_OK);
    int fd = listener->fd;
    EXPECT_EQ(zkNetClose(listener), ZK_ST_OK);
    EXPECT_EQ((h->readInterest[fd / 32] >> (fd % 32)) & 1u, 0u);
    EXPECT_EQ(zkHandleDestroy(&h), ZK_ST_OK);
}

TEST(ZkBlock, AResourceClosedAfterItsHandleTouchesNoOtherHandle) {
    boot();
    uint16_t port = 0;
    brantle_resource_t* first = listenOnLoopback(5, &port);
    brantle_resource_t* second = listenOnLoopback(5, &port);
    ASSERT_TRUE(first && second);
    zkHandle_t* old = nullptr;
    ASSERT_EQ(zkHandleCreate(&old), ZK_ST_OK);
    ASSERT_EQ(zkHandleAddResourceMode(old, first, ZK_MODE_READ), ZK_ST_OK);
    ASSERT_EQ(zkHandleDestroy(&old), ZK_ST_OK);
    // The new handle may well take the old one's memory.
    zkHandle_t* h = nullptr;
    ASSERT_EQ(zkHandleCreate(&h), ZK_ST_OK);
    ASSERT_EQ(zkHandleAddResourceMode(h, second, ZK_MODE_READ | ZK_MODE_WRITE), ZK_ST_OK);
    int fd = second->fd;
    EXPECT_EQ(zkNetClose(first), ZK_ST_OK);
    EXPECT_EQ((h->readInterest[fd / 32] >> (fd % 32)) & 1u, 1u);
    EXPECT_EQ(zkNetClose(second), ZK_ST_OK);
    EXPECT_EQ(zkHandleDestroy(&h), ZK_ST_OK);
}

TEST(ZkSelect, RefusesBadArguments) {
    boot();
    vx::fd_set r;
    vx::fdZero(&r);
    vx::timeval negative{-1, 0};
    EXPECT_EQ(zkSelect(2049, &r, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(zkSelect(1, &r, nullptr, nullptr, &negative), -1);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(zkIoctl(0, FIONBIO, 0), -1);
    EXPECT_EQ(errno, 9);
    EXPECT_EQ(zkFcntl(3, 0, 0), -1);
    EXPECT_EQ(errno, 22);
}

// One connection of the echo service: what the client sends comes back until it closes.
void echoOne(brantle_resource_t* listener, zkHandle_t* h) {
    zkTimeout_t wait{5, 0};
    ASSERT_EQ(zkHandleAddResourceMode(h, listener, ZK_MODE_READ), ZK_ST_OK);
    ASSERT_EQ(zkBlock(h, &wait), ZK_ST_OK);
    ASSERT_EQ(zkHandleQueryResource(h, listener, ZK_MODE_READ), 1);
    brantle_resource_t* client = nullptr;
    ASSERT_EQ(zkNetAccept(listener, &client, nullptr, nullptr), ZK_ST_OK);
    ASSERT_EQ(zkHandleClearAllResources(h), ZK_ST_OK);
    ASSERT_EQ(zkHandleAddResourceMode(h, client, ZK_MODE_READ), ZK_ST_OK);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(zkBlock(h, &wait), ZK_ST_OK);
        char buffer[64];
        zkStatus_t n = zkNetRecv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        ASSERT_EQ(zkNetSend(client, buffer, n, 0), n);
    }
    EXPECT_EQ(zkNetClose(client), ZK_ST_OK);
}

TEST(ZkEcho, AnEchoServiceOnAPrintSocketAnswersSocat) {
    boot();
    uint16_t port = 0;
    brantle_resource_t* listener = listenOnLoopback(0, &port);
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(zkNetIsPrintSocket(listener));
    zkHandle_t* h = nullptr;
    ASSERT_EQ(zkHandleCreate(&h), ZK_ST_OK);
    auto client = std::async(std::launch::async, [port] {
        return runCommand("printf ping | timeout 10 socat -t1 - TCP:127.0.0.1:" +
                          std::to_string(port));
    });
    echoOne(listener, h);
    EXPECT_EQ(client.get(), "ping");
    zkHandleDestroy(&h);
    EXPECT_EQ(zkNetClose(listener), ZK_ST_OK);
}

}  // namespace
