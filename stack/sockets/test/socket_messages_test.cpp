// sendmsg and recvmsg: gathered buffers, the sender's record and the control records in the
// firmware's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stack/sockets/test/socket_fixture.h"

namespace {

using namespace sockettest;

struct Received {
    long length = -1;
    std::string data;
    vx::sockaddr_storage from{};
    int flags = 0;
    const vx::cmsghdr* control = nullptr;
    unsigned char controlBuffer[128] = {};
    int controlLength = 0;
};

void receive(int fd, size_t controlRoom, Received* r) {
    char buffer[64] = {};
    vx::iovec iov{buffer, sizeof buffer};
    vx::msghdr m{};
    m.msg_name = &r->from;
    m.msg_namelen = sizeof r->from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = controlRoom ? r->controlBuffer : nullptr;
    m.msg_controllen = int(controlRoom);
    r->length = vx::recvmsg(fd, &m, 0);
    if (r->length > 0) r->data.assign(buffer, size_t(r->length));
    r->flags = m.msg_flags;
    r->controlLength = m.msg_controllen;
    r->control = vx::cmsgFirst(&m);
}

TEST(SocketMessages, GatheredSendAndDestinationAddressOfTheDatagram) {
    Fd receiver = boundSocket(vx::SOCK_DGRAM);
    ASSERT_TRUE(setIntOption(receiver.get(), vx::IPPROTO_IP, vx::IP_RECVDSTADDR, 1));
    Fd sender = boundSocket(vx::SOCK_DGRAM);
    vx::sockaddr_in to = inet4("127.0.0.1", boundPort(receiver.get()));
    char a[] = "pri", b[] = "nt";
    vx::iovec parts[2] = {{a, 3}, {b, 2}};
    vx::msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = parts;
    m.msg_iovlen = 2;
    ASSERT_EQ(vx::sendmsg(sender.get(), &m, 0), 5);

    Received r;
    receive(receiver.get(), sizeof r.controlBuffer, &r);
    ASSERT_EQ(r.length, 5);
    EXPECT_EQ(r.data, "print");
    auto* from = reinterpret_cast<vx::sockaddr_in*>(&r.from);
    EXPECT_EQ(from->sin_family, vx::AF_INET);
    EXPECT_EQ(vx::ntohs(from->sin_port), boundPort(sender.get()));
    ASSERT_NE(r.control, nullptr);
    EXPECT_EQ(r.control->cmsg_level, vx::IPPROTO_IP);
    EXPECT_EQ(r.control->cmsg_type, vx::IP_RECVDSTADDR);
    EXPECT_EQ(size_t(r.control->cmsg_len), vx::cmsgLen(sizeof(vx::in_addr)));
    vx::in_addr dst;
    memcpy(&dst, vx::cmsgData(const_cast<vx::cmsghdr*>(r.control)), sizeof dst);
    EXPECT_EQ(dst.s_addr, vx::inet_addr("127.0.0.1"));
    EXPECT_EQ(r.flags & vx::MSG_CTRUNC, 0);
}

TEST(SocketMessages, ControlRoomTooSmallIsReportedAsTruncated) {
    Fd receiver = boundSocket(vx::SOCK_DGRAM);
    ASSERT_TRUE(setIntOption(receiver.get(), vx::IPPROTO_IP, vx::IP_RECVDSTADDR, 1));
    Fd sender = boundSocket(vx::SOCK_DGRAM);
    vx::sockaddr_in to = inet4("127.0.0.1", boundPort(receiver.get()));
    ASSERT_EQ(vx::sendto(sender.get(), "x", 1, 0, sa(&to), sizeof to), 1);
    Received r;
    receive(receiver.get(), 8, &r);
    ASSERT_EQ(r.length, 1);
    EXPECT_NE(r.flags & vx::MSG_CTRUNC, 0);
    EXPECT_EQ(r.controlLength, 0);
}

TEST(SocketMessages, Ipv6PacketInformationComesWithThePlatformsType) {
    Fd receiver(vx::socket(vx::AF_INET6, vx::SOCK_DGRAM, 0));
    vx::sockaddr_in6 a{};
    a.sin6_len = sizeof a;
    a.sin6_family = vx::AF_INET6;
    vx::inet_pton(vx::AF_INET6, "::1", &a.sin6_addr);
    ASSERT_EQ(vx::bind(receiver.get(), sa(&a), sizeof a), 0);
    ASSERT_TRUE(setIntOption(receiver.get(), vx::IPPROTO_IPV6, vx::IPV6_PKTINFO, 1));
    vx::socklen_t len = sizeof a;
    ASSERT_EQ(vx::getsockname(receiver.get(), sa(&a), &len), 0);
    Fd sender(vx::socket(vx::AF_INET6, vx::SOCK_DGRAM, 0));
    ASSERT_EQ(vx::sendto(sender.get(), "v6", 2, 0, sa(&a), sizeof a), 2);

    Received r;
    receive(receiver.get(), sizeof r.controlBuffer, &r);
    ASSERT_EQ(r.length, 2);
    EXPECT_EQ(r.from.ss_family, vx::AF_INET6);
    ASSERT_NE(r.control, nullptr);
    EXPECT_EQ(r.control->cmsg_level, vx::IPPROTO_IPV6);
    EXPECT_EQ(r.control->cmsg_type, vx::IPV6_PKTINFO);
    vx::in6_pktinfo info;
    memcpy(&info, vx::cmsgData(const_cast<vx::cmsghdr*>(r.control)), sizeof info);
    EXPECT_EQ(memcmp(&info.ipi6_addr, &a.sin6_addr, 16), 0);
    EXPECT_GT(info.ipi6_ifindex, 0u);
}

}  // namespace
