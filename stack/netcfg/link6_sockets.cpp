/*
 * Opens, sends on and reads IPv6 sockets, raw ICMPv6 and UDP, for callers that hold plain
 * descriptors. Both openers switch on the ancillary items that link6Recv reads back, so one
 * receive routine serves either kind. The usual course is open, send, link6Wait, then link6Recv
 * for each bit set in the mask. No state is kept here: the caller owns the descriptor until
 * link6Close.
 */
#include "stack/netcfg/link6_sockets.h"

#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/kernel/host_api.h"

namespace {

// Receivers of neighbour discovery messages discard those with any other hop limit, as a lower one
// could have crossed a router.
constexpr int kRouterHops = 255;

// Without these options link6Recv reports hop limit -1 and has only the source's scope id for the
// interface.
void pktinfoOn(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
}

// Takes the port in host order. For ff02::2 on an interface with index 3 the scope id becomes 3;
// for ff05::2 it stays 0, since only a low nibble of 2 means link scope.
sockaddr_in6 to6(const uint8_t* address, int port, const char* interfaceName) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(uint16_t(port));
    std::memcpy(&to.sin6_addr, address, 16);
    // Link-local and link-scope multicast destinations need their interface.
    const bool linkScope = (address[0] == 0xfe && (address[1] & 0xc0) == 0x80) ||
                           (address[0] == 0xff && (address[1] & 0x0f) == 0x02);
    if (linkScope && interfaceName) to.sin6_scope_id = if_nametoindex(interfaceName);
    return to;
}

}  // namespace

extern "C" {

// The filter acts on received packets only, so solicitations can still be sent on this socket.
int link6RsSocketOpen(void) {
    const int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) return -1;
    icmp6_filter f;
    ICMP6_FILTER_SETBLOCKALL(&f);
    ICMP6_FILTER_SETPASS(ND_ROUTER_ADVERT, &f);
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &f, sizeof f);
    pktinfoOn(fd);
    return fd;
}

// The kernel fills in the ICMPv6 checksum on a raw socket of this protocol, so the packet need not
// carry one.
int link6RsSend(int fd, const char* interfaceName, const void* packet, int length) {
    static const uint8_t kAllRouters[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const unsigned index = if_nametoindex(interfaceName);
    if (!index) return -1;
    int hops = kRouterHops;
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    sockaddr_in6 to = to6(kAllRouters, 0, interfaceName);
    const ssize_t n = sendto(fd, packet, size_t(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : int(n);
}

int link6IcmpSendTo(int fd, const char* interfaceName, const uint8_t* address, const void* packet,
                    int length) {
    if (!address || !if_nametoindex(interfaceName)) return -1;
    int hops = kRouterHops;
    // Covers unicast destinations only; multicast takes its hop limit from the separate option set
    // in link6RsSend.
    setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
    sockaddr_in6 to = to6(address, 0, interfaceName);
    const ssize_t n = sendto(fd, packet, size_t(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : int(n);
}

int link6UdpOpen(const uint8_t* address, int port, int* boundPort) {
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    // Leaves the same port free for an IPv4 socket. This and the reuse options must be set before
    // bind to have effect on it.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    pktinfoOn(fd);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    // A null address leaves the field zero, which binds to every local address.
    if (address) std::memcpy(&a.sin6_addr, address, 16);
    socklen_t len = sizeof a;
    // getsockname overwrites the requested port with the real one, so a request for port 0 returns
    // the port the kernel chose.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    if (boundPort) *boundPort = ntohs(a.sin6_port);
    return fd;
}

int link6UdpSend(int fd, const char* interfaceName, const uint8_t* address, int port,
                 const void* data, int length) {
    // Needed for groups wider than the link, such as ff05::, for which to6 sets no scope id.
    if (interfaceName && address[0] == 0xff) {
        const unsigned index = if_nametoindex(interfaceName);
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    }
    sockaddr_in6 to = to6(address, port, interfaceName);
    const ssize_t n = sendto(fd, data, size_t(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : int(n);
}

// Does not block: -1 also means that nothing was waiting, while 0 is an empty datagram. On -1 the
// fields of in are not filled in.
int link6Recv(int fd, Link6Input* in) {
    sockaddr_in6 from{};
    iovec iov{in->data, sizeof in->data};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in6_pktinfo))];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
    if (n < 0) return -1;
    in->length = int(n);
    in->hopLimit = -1;
    // The scope id is 0 for a global source, so the packet info below replaces it when present.
    in->ifIndex = from.sin6_scope_id;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != IPPROTO_IPV6) continue;
        if (c->cmsg_type == IPV6_HOPLIMIT) std::memcpy(&in->hopLimit, CMSG_DATA(c), sizeof(int));
        if (c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            in->ifIndex = pi.ipi6_ifindex;
        }
    }
    std::memcpy(in->source, &from.sin6_addr, 16);
    in->sourcePort = ntohs(from.sin6_port);
    return in->length;
}

// Bit i of the result stands for fds[i]: with two descriptors and only the second ready, the mask
// is 2. A timeout gives 0, and so does an interrupted wait.
int link6Wait(const int* fds, int count, int timeoutMs) {
    pollfd p[8] = {};
    if (count < 0 || count > 8) return -1;
    for (int i = 0; i < count; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
    const uint32_t token = host_block_begin();
    const int r = poll(p, nfds_t(count), timeoutMs < 0 ? -1 : timeoutMs);
    host_block_end(token);
    if (r < 0) return errno == EINTR ? 0 : -1;
    int mask = 0;
    for (int i = 0; i < count; ++i)
        if (p[i].revents & (POLLIN | POLLERR | POLLHUP)) mask |= 1 << i;
    return mask;
}

void link6Close(int fd) {
    // Accepts the -1 of a failed open.
    if (fd >= 0) close(fd);
}

}  // extern "C"
