#include "stack/netcfg/netcfg_ipv6.h"

#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "stack/netcfg/netcfg.h"

namespace {

bool nameFits(const char* name) { return name && *name && std::strlen(name) < IFNAMSIZ; }

std::string switchPath(const char* name, const char* setting) {
    return std::string("/proc/sys/net/ipv6/conf/") + name + "/" + setting;
}

struct AddrRequest {
    nlmsghdr h;
    ifaddrmsg ifa;
    uint8_t attrs[64];
};

void addAttr(AddrRequest& r, uint16_t type, const void* data, size_t length) {
    auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<uint8_t*>(&r) + NLMSG_ALIGN(r.h.nlmsg_len));
    a->rta_type = type;
    a->rta_len = uint16_t(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(a), data, length);
    r.h.nlmsg_len = uint32_t(NLMSG_ALIGN(r.h.nlmsg_len) + RTA_ALIGN(a->rta_len));
}

// One rtnetlink request and its acknowledgement: 0 or the negative errno.
int netlinkCall(AddrRequest& r) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -errno;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    int rc = -EIO;
    if (::sendto(fd, &r, r.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) {
        alignas(nlmsghdr) uint8_t buf[1024];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
        if (n >= ssize_t(sizeof(nlmsghdr)) && h->nlmsg_type == NLMSG_ERROR)
            rc = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
    }
    ::close(fd);
    return rc;
}

}  // namespace

extern "C" {

int netcfgIpv6Switch(const char* name, const char* setting, int value) {
    if (!netcfgOwnNamespace() || !nameFits(name)) return -1;
    const int fd = ::open(switchPath(name, setting).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", value);
    const bool ok = ::write(fd, text, size_t(n)) == n;
    ::close(fd);
    return ok ? 0 : -1;
}

int netcfgIpv6SwitchGet(const char* name, const char* setting) {
    if (!nameFits(name)) return -1;
    const int fd = ::open(switchPath(name, setting).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[16] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? std::atoi(text) : -1;
}

unsigned netcfgIfIndex(const char* name) { return nameFits(name) ? if_nametoindex(name) : 0; }

int netcfgIpv6Address(const char* name, const uint8_t* address, int prefixLength, int add,
                      uint32_t valid, uint32_t preferred) {
    if (!netcfgOwnNamespace() || !address || prefixLength < 0 || prefixLength > 128) return -1;
    const unsigned index = netcfgIfIndex(name);
    if (!index) return -1;
    AddrRequest r{};
    r.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    r.h.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
    // An address that exists is replaced, which refreshes its lifetimes.
    r.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_REPLACE : 0);
    r.ifa.ifa_family = AF_INET6;
    r.ifa.ifa_prefixlen = uint8_t(prefixLength);
    r.ifa.ifa_index = index;
    addAttr(r, IFA_LOCAL, address, 16);
    addAttr(r, IFA_ADDRESS, address, 16);
    if (add) {
        ifa_cacheinfo ci{};
        ci.ifa_valid = valid;
        ci.ifa_prefered = preferred > valid ? valid : preferred;
        addAttr(r, IFA_CACHEINFO, &ci, sizeof ci);
    }
    const int rc = netlinkCall(r);
    return rc == 0 || (add && rc == -EEXIST) ? 0 : -1;
}

int netcfgIpv6LinkLocal(const char* name, uint8_t* address) {
    if (!nameFits(name)) return 0;
    // The link-local address and its flags, from /proc/net/if_inet6.
    FILE* f = std::fopen("/proc/net/if_inet6", "r");
    if (!f) return 0;
    char addr[40], dev[IFNAMSIZ + 1];
    unsigned idx, plen, scope, flags;
    int state = 0;
    while (std::fscanf(f, "%39s %x %x %x %x %16s", addr, &idx, &plen, &scope, &flags, dev) == 6) {
        if (std::strcmp(dev, name) != 0 || std::strncmp(addr, "fe80", 4) != 0) continue;
        state = (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) ? 2 : 1;
        if (address)
            for (int i = 0; i < 16; ++i) std::sscanf(addr + 2 * i, "%2hhx", &address[i]);
        if (state == 1) break;
    }
    std::fclose(f);
    return state;
}

int netcfgIpv6LinkState(const char* name, uint8_t* mac) {
    if (!nameFits(name)) return 0;
    const int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    ifreq r{};
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags & IFF_UP) && (r.ifr_flags & IFF_RUNNING);
    if (mac) {
        ifreq h{};
        std::strncpy(h.ifr_name, name, IFNAMSIZ - 1);
        if (::ioctl(s, SIOCGIFHWADDR, &h) == 0) std::memcpy(mac, h.ifr_hwaddr.sa_data, 6);
    }
    ::close(s);
    return up ? netcfgIpv6LinkLocal(name, nullptr) : 0;
}

}  // extern "C"
