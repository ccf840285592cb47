// The IPv6 events of the card's stack for its IPv6 configuration: address added, removed and
// expired, duplicate-address detection started, passed and failed (from rtnetlink's address
// messages), and the M and O flags of every router advertisement (from a raw ICMPv6 socket
// that takes type 134 with hop limit 255 only). Task "tIp6Events" waits on both sockets.
#include "stack/netcfg/ipv6_events.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>

#include "host/kernel/host_api.h"

namespace {

// netlinkInput and routerAdvertisement each put a kRecvBytes buffer on this stack, one after the
// other, so the two sizes have to be changed together.
constexpr size_t kStack = 64 * 1024;
constexpr int kRecvBytes = 8192;
constexpr int kRaHopLimit = 255;
constexpr int kUpdateAdded = 13, kUpdatePurged = 14, kUpdateExpired = 15;
// DAD states by kind: start, done, duplicate.
constexpr int kDadLinkLocal = 4, kDadAutoconf = 7, kDadOther = 10;

// Written by stackIpv6EventsSet and read by the task. Each pointer is loaded once into a local
// before it is tested and called, so a null stored meanwhile cannot come between test and call.
std::atomic<IPV6_ADDRESS_UPDATE_RTN> g_update{nullptr};
std::atomic<IPV6_DAD_STATE_RTN> g_dad{nullptr};
std::atomic<IPV6_MO_FLAGS_RTN> g_mo{nullptr};
std::atomic<int> g_started{0};

struct Known {
    uint32_t flags;
};
// Needs no lock while the task alone touches it. The interface index is part of the key because
// the same link-local address may exist on several interfaces.
std::map<std::string, Known> g_known;   // "ifindex address" -> last flags (task only)

// Gives the start state of the address's kind; the caller adds 1 for done and 2 for duplicate. The
// mask takes in all of fe80::/10, so febf::1 also gives 4, with 5 and 6 to follow.
int dadBase(const in6_addr& a, uint32_t flags) {
    if (a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80) return kDadLinkLocal;
    // The kernel marks configured addresses permanent; autoconfigured ones are not.
    return (flags & IFA_F_PERMANENT) ? kDadOther : kDadAutoconf;
}

// Compares the flags in the message with those last stored for the address and reports only the
// change, since the kernel repeats RTM_NEWADDR for an address it has already announced.
void addressMessage(const nlmsghdr* h) {
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (ifa->ifa_family != AF_INET6) return;
    int len = int(IFA_PAYLOAD(h));
    in6_addr address{};
    bool have = false;
    // The header field holds only the low 8 flag bits; the IFA_FLAGS attribute, when present,
    // replaces it with all 32.
    uint32_t flags = ifa->ifa_flags;
    // Starts above zero so that a removal without cache info counts as purged, not expired.
    uint32_t valid = 1;
    for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if ((a->rta_type == IFA_ADDRESS || a->rta_type == IFA_LOCAL) && RTA_PAYLOAD(a) == 16) {
            std::memcpy(&address, RTA_DATA(a), 16);
            have = true;
        } else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) == 4) {
            std::memcpy(&flags, RTA_DATA(a), 4);
        } else if (a->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo)) {
            valid = static_cast<const ifa_cacheinfo*>(RTA_DATA(a))->ifa_valid;
        }
    }
    if (!have) return;
    char name[IF_NAMESIZE] = {};
    // The interface may already be gone when its message is read, and the event is still
    // delivered.
    if (!if_indextoname(ifa->ifa_index, name)) std::strcpy(name, "?");
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address, text, sizeof text);
    const std::string key = std::to_string(ifa->ifa_index) + " " + text;
    const int prefix = ifa->ifa_prefixlen;
    const int base = dadBase(address, flags);
    IPV6_ADDRESS_UPDATE_RTN update = g_update.load();
    IPV6_DAD_STATE_RTN dad = g_dad.load();
    if (h->nlmsg_type == RTM_DELADDR) {
        // Forgetting the address makes a later return count as fresh, so it is reported as added
        // again.
        g_known.erase(key);
        if (update) update(name, text, valid == 0 ? kUpdateExpired : kUpdatePurged, prefix, 0);
        return;
    }
    auto it = g_known.find(key);
    const bool fresh = it == g_known.end();
    const uint32_t before = fresh ? 0 : it->second.flags;
    // Stored even when no routine is installed; a routine installed later gets no added event for
    // an address already known. The old flags must be read before this line.
    g_known[key] = Known{flags};
    if (fresh && update) update(name, text, kUpdateAdded, prefix, 0);
    if (!dad) return;
    const bool wasTentative = fresh ? false : (before & IFA_F_TENTATIVE) != 0;
    // Tested before the tentative flag because a failed address can carry both, and the failure
    // would otherwise pass for a start.
    if (flags & IFA_F_DADFAILED) {
        if (!(before & IFA_F_DADFAILED)) {
            // A fresh address gets its start first, so the routine sees 10 then 12 for a
            // configured duplicate, never 12 alone.
            if (fresh) dad(name, text, prefix, base);
            dad(name, text, prefix, base + 2);
        }
    } else if (flags & IFA_F_TENTATIVE) {
        if (fresh || !wasTentative) dad(name, text, prefix, base);
    } else if (wasTentative || fresh) {
        // An address first seen after its DAD ended (made before the task listened, or
        // without DAD) is usable: it is reported as passed.
        if (fresh) dad(name, text, prefix, base);
        dad(name, text, prefix, base + 1);
    }
}

void routerAdvertisement(int fd) {
    uint8_t buf[kRecvBytes];
    sockaddr_in6 from{};
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in6_pktinfo))];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
    // The cast keeps the comparison signed; against a plain sizeof, a failed read of -1 would
    // become a huge length and pass.
    if (n < int(sizeof(nd_router_advert))) return;
    // Stays -1 when no hop-limit item arrives, and such a packet is then dropped.
    int hops = -1;
    unsigned ifindex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != IPPROTO_IPV6) continue;
        if (c->cmsg_type == IPV6_HOPLIMIT) std::memcpy(&hops, CMSG_DATA(c), sizeof hops);
        if (c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            ifindex = pi.ipi6_ifindex;
        }
    }
    // Only a router on the link sends with hop limit 255.
    const auto* ra = reinterpret_cast<const nd_router_advert*>(buf);
    // The type is checked here too, since packets can queue on the socket before its filter is
    // set.
    if (hops != kRaHopLimit || ra->nd_ra_type != ND_ROUTER_ADVERT || ra->nd_ra_code != 0) return;
    char name[IF_NAMESIZE] = {};
    if (!ifindex || !if_indextoname(ifindex, name)) std::strcpy(name, "?");
    if (IPV6_MO_FLAGS_RTN mo = g_mo.load()) mo(name, ra->nd_ra_flags_reserved);
}

int openRaSocket() {
    int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) return -1;
    icmp6_filter f;
    // Blocking all rewrites the whole filter, so it has to come before the one type is let
    // through.
    ICMP6_FILTER_SETBLOCKALL(&f);
    ICMP6_FILTER_SETPASS(ND_ROUTER_ADVERT, &f);
    int on = 1;
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &f, sizeof f);
    // Without this option hops stays -1 in routerAdvertisement and no advertisement is reported.
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    return fd;
}

int openNetlink() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    // Joining the group brings changes from now on; no dump of existing addresses is requested.
    a.nl_groups = RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void netlinkInput(int fd) {
    alignas(nlmsghdr) uint8_t buf[kRecvBytes];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    int len = int(n);
    // One datagram can hold several messages, and NLMSG_NEXT lowers len as it steps. Anything left
    // in the socket makes the next poll return at once.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, unsigned(len)); h = NLMSG_NEXT(h, len))
        if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) addressMessage(h);
}

void task(void*) {
    // A socket that failed to open is -1, which poll skips, so the other source still works.
    int nl = openNetlink(), ra = openRaSocket();
    for (;;) {
        pollfd p[2] = {{nl, POLLIN, 0}, {ra, POLLIN, 0}};
        uint32_t token = host_block_begin();
        int r = poll(p, 2, -1);
        host_block_end(token);
        if (r <= 0) continue;
        if (p[0].revents & POLLIN) netlinkInput(nl);
        if (p[1].revents & POLLIN) routerAdvertisement(ra);
    }
}

}  // namespace

extern "C" {

// Null turns an event off. Call this before stackIpv6EventsStart so that no early address goes
// unreported.
void stackIpv6EventsSet(IPV6_ADDRESS_UPDATE_RTN update, IPV6_DAD_STATE_RTN dad, IPV6_MO_FLAGS_RTN mo) {
    g_update.store(update);
    g_dad.store(dad);
    g_mo.store(mo);
}

int stackIpv6EventsStart(int level) {
    // The exchange lets one caller through even if two arrive together; later calls return 0 and
    // their level is ignored.
    if (g_started.exchange(1)) return 0;
    return host_task_start("tIp6Events", level, kStack, task, nullptr) == -1 ? -1 : 0;
}

}  // extern "C"
