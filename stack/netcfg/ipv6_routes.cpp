// The IPv6 default routers of the card's interface, read from the routing table of the card's
// namespace with one netlink dump.
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stack/netcfg/netcfg.h"
#include "stack/netcfg/netcfg_ipv6.h"

namespace {

constexpr uint32_t kForever = 0xffffffffu;

// One route message: a default route through a router on the interface.
bool router(const nlmsghdr* h, unsigned index, NetcfgRouter* out) {
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    if (rt->rtm_family != AF_INET6 || rt->rtm_dst_len != 0 || rt->rtm_table != RT_TABLE_MAIN) return false;
    bool gateway = false, onInterface = false;
    out->expires = kForever;
    int left = int(RTM_PAYLOAD(h));
    for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) == 16) {
            std::memcpy(out->address, RTA_DATA(a), 16);
            gateway = true;
        } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) == 4) {
            unsigned oif;
            std::memcpy(&oif, RTA_DATA(a), 4);
            onInterface = oif == index;
        } else if (a->rta_type == RTA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(rta_cacheinfo)) {
            rta_cacheinfo ci;
            std::memcpy(&ci, RTA_DATA(a), sizeof ci);
            // The kernel counts in its user clock ticks; a route without expiry reports 0.
            const long hz = sysconf(_SC_CLK_TCK);
            if (ci.rta_expires && hz > 0) out->expires = uint32_t(ci.rta_expires / hz);
        }
    }
    return gateway && onInterface;
}

}  // namespace

extern "C" int netcfgIpv6DefaultRouters(const char* name, NetcfgRouter* out, int most) {
    if (!netcfgOwnNamespace() || !out || most < 0) return -1;
    const unsigned index = netcfgIfIndex(name);
    if (!index) return -1;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    struct {
        nlmsghdr h;
        rtmsg rt;
    } q{};
    q.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    q.h.nlmsg_type = RTM_GETROUTE;
    q.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    q.h.nlmsg_seq = 1;
    q.rt.rtm_family = AF_INET6;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    int count = 0;
    bool done = false, failed = ::sendto(fd, &q, q.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0;
    alignas(nlmsghdr) char buffer[16384];
    // A dump ends with NLMSG_DONE; the count of reads is bounded all the same.
    for (int reads = 0; !failed && !done && reads < 256; ++reads) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        int left = int(n);
        for (const auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) { done = true; break; }
            if (h->nlmsg_type == NLMSG_ERROR) { failed = true; break; }
            if (h->nlmsg_type == RTM_NEWROUTE && count < most && router(h, index, &out[count])) ++count;
        }
    }
    ::close(fd);
    return failed || !done ? -1 : count;
}
