#include "stack/netcfg/netcfg.h"
#include "stack/netcfg/netcfg_ipv6.h"
#include "stack/mux/mux_hooks.h"
#include "stack/netcfg/netcfg_routes.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "stack/sockets/socket_numbers.h"

namespace {

std::mutex g_lanLock;
std::string g_lanInterface;  // the interface netcfgBringUp took up

constexpr int kVxEperm = 1;
constexpr int kMaxAddresses = 16;
constexpr size_t kStationBytes = 6;

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in inet(uint32_t address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    return a;
}

bool nameFits(const char* name) { return name && *name && std::strlen(name) < IFNAMSIZ; }

int guard(const char* name) {
    if (!netcfgOwnNamespace()) return stack::failWith(kVxEperm);
    if (!nameFits(name)) return stack::failWith(stack::kVxEinval);
    return 0;
}

// Writes a per-interface switch of the namespace's stack; a missing one is no error.
void writeSwitch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = ::write(fd, "1\n", 2);
    (void)n;
    ::close(fd);
}

// Peers that cached the link's old address learn the new one at once: the stack announces
// its addresses (gratuitous ARP, unsolicited neighbour advertisements) when it changes.
void announceAddressChanges(const char* name) {
    writeSwitch(std::string("/proc/sys/net/ipv4/conf/") + name + "/arp_notify");
    writeSwitch(std::string("/proc/sys/net/ipv6/conf/") + name + "/ndisc_notify");
}

int routeCall(int fd, unsigned long request, uint32_t dst, uint32_t mask, uint32_t gateway,
              const char* name) {
    rtentry rt{};
    sockaddr_in d = inet(dst), m = inet(mask), g = inet(gateway);
    std::memcpy(&rt.rt_dst, &d, sizeof d);
    std::memcpy(&rt.rt_genmask, &m, sizeof m);
    rt.rt_flags = RTF_UP;
    if (gateway) {
        std::memcpy(&rt.rt_gateway, &g, sizeof g);
        rt.rt_flags |= RTF_GATEWAY;
    }
    char dev[IFNAMSIZ] = {};
    std::strncpy(dev, name, IFNAMSIZ - 1);
    rt.rt_dev = dev;
    return ::ioctl(fd, request, &rt);
}

}  // namespace

extern "C" {

int netcfgOwnNamespace(void) {
    struct stat self{}, other{};
    if (::stat("/proc/self/ns/net", &self) != 0) return 0;
    // The first process's namespace is the machine's, where it can be seen at all.
    if (::stat("/proc/1/ns/net", &other) == 0)
        return self.st_ino != other.st_ino || self.st_dev != other.st_dev;
    // Otherwise only a namespace made with "ip netns add" counts as the card's.
    DIR* dir = ::opendir("/run/netns");
    if (!dir) return 0;
    int found = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string("/run/netns/") + e->d_name;
        if (::stat(path.c_str(), &other) == 0 && other.st_ino == self.st_ino &&
            other.st_dev == self.st_dev) {
            found = 1;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

int netcfgBringUp(const char* name, const uint8_t* station) {
    if (guard(name) != 0) return -1;
    Socket s;
    if (s.fd() < 0) return stack::fail();
    ifreq r{};
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(s.fd(), SIOCGIFFLAGS, &r) != 0) return stack::fail();
    const short flags = r.ifr_flags;
    if (station) {
        announceAddressChanges(name);
        ifreq h{};
        std::strncpy(h.ifr_name, name, IFNAMSIZ - 1);
        h.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        std::memcpy(h.ifr_hwaddr.sa_data, station, kStationBytes);
        if (::ioctl(s.fd(), SIOCSIFHWADDR, &h) != 0) {
            // Links that cannot change their address while up are taken down for it (and
            // lose their IPv6 addresses; links that can keep everything).
            if (errno != EBUSY || !(flags & IFF_UP)) return stack::fail();
            r.ifr_flags = short(flags & ~IFF_UP);
            if (::ioctl(s.fd(), SIOCSIFFLAGS, &r) != 0) return stack::fail();
            if (::ioctl(s.fd(), SIOCSIFHWADDR, &h) != 0) return stack::fail();
        }
    }
    // Router solicitation and the use of advertisements are the IPv6 configuration's, which
    // switches them on when it runs; the kernel does neither on its own.
    if (!(flags & IFF_UP)) {
        netcfgIpv6Switch(name, "router_solicitations", 0);
        netcfgIpv6Switch(name, "accept_ra", 0);
    }
    r.ifr_flags = short(flags | IFF_UP);
    if (::ioctl(s.fd(), SIOCSIFFLAGS, &r) != 0) return stack::fail();
    std::lock_guard<std::mutex> hold(g_lanLock);
    g_lanInterface = name;
    return 0;
}

void netcfgLanInterface(char* name, unsigned size) {
    if (size == 0) return;
    std::lock_guard<std::mutex> hold(g_lanLock);
    const size_t n = std::min<size_t>(g_lanInterface.size(), size - 1);
    std::memcpy(name, g_lanInterface.data(), n);
    name[n] = 0;
}

int netcfgSetIpv4(const char* name, uint32_t address, uint32_t mask) {
    if (guard(name) != 0) return -1;
    Socket s;
    if (s.fd() < 0) return stack::fail();
    ifreq r{};
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in a = inet(address);
    std::memcpy(&r.ifr_addr, &a, sizeof a);
    if (address == 0) {
        // Each call removes one address; the interface is left with none.
        for (int i = 0; i < kMaxAddresses; ++i) {
            if (::ioctl(s.fd(), SIOCSIFADDR, &r) == 0) continue;
            return errno == EADDRNOTAVAIL ? 0 : stack::fail();
        }
        return 0;
    }
    if (::ioctl(s.fd(), SIOCSIFADDR, &r) != 0) return stack::fail();
    if (mask != 0) {
        sockaddr_in m = inet(mask);
        std::memcpy(&r.ifr_netmask, &m, sizeof m);
        if (::ioctl(s.fd(), SIOCSIFNETMASK, &r) != 0) return stack::fail();
    }
    if (::ioctl(s.fd(), SIOCGIFFLAGS, &r) != 0) return stack::fail();
    if (!(r.ifr_flags & IFF_UP)) {
        r.ifr_flags = short(r.ifr_flags | IFF_UP);
        if (::ioctl(s.fd(), SIOCSIFFLAGS, &r) != 0) return stack::fail();
    }
    netcfgApplyMssPolicy(name, zjTcpMssOpt.load());
    netcfgAnnounceIpv4(name, address);
    return 0;
}

int netcfgSetDefaultRoute(const char* name, uint32_t gateway, uint32_t own) {
    if (guard(name) != 0) return -1;
    Socket s;
    if (s.fd() < 0) return stack::fail();
    // Every default route of the interface goes; none left is the end of the loop.
    for (int i = 0; i < 8 && routeCall(s.fd(), SIOCDELRT, 0, 0, 0, name) == 0; ++i) {
    }
    if (gateway == 0) return 0;
    const uint32_t via = gateway == own ? 0 : gateway;
    if (routeCall(s.fd(), SIOCADDRT, 0, 0, via, name) != 0 && errno != EEXIST)
        return stack::fail();
    netcfgApplyMssPolicy(name, zjTcpMssOpt.load());
    return 0;
}

int netcfgAddLinkLocalRoute(const char* name) {
    if (guard(name) != 0) return -1;
    Socket s;
    if (s.fd() < 0) return stack::fail();
    const uint32_t net = htonl(0xa9fe0000u), mask = htonl(0xffff0000u);
    if (routeCall(s.fd(), SIOCADDRT, net, mask, 0, name) != 0 && errno != EEXIST)
        return stack::fail();
    return 0;
}

int netcfgFlushArp(const char* name) {
    if (guard(name) != 0) return -1;
    Socket s;
    FILE* table = std::fopen("/proc/net/arp", "re");
    if (s.fd() < 0 || !table) {
        if (table) std::fclose(table);
        return stack::fail();
    }
    char line[256];
    int removed = 0;
    // Address, hardware type, flags, hardware address, mask, device; the first line is the
    // heading.
    for (bool heading = true; std::fgets(line, sizeof line, table); heading = false) {
        char ip[64] = {}, dev[IFNAMSIZ + 1] = {};
        if (heading || std::sscanf(line, "%63s %*s %*s %*s %*s %16s", ip, dev) != 2) continue;
        if (std::strcmp(dev, name) != 0) continue;
        arpreq r{};
        sockaddr_in a = inet(0);
        if (::inet_pton(AF_INET, ip, &a.sin_addr) != 1) continue;
        std::memcpy(&r.arp_pa, &a, sizeof a);
        std::strncpy(r.arp_dev, name, sizeof r.arp_dev - 1);
        if (::ioctl(s.fd(), SIOCDARP, &r) == 0) ++removed;
    }
    std::fclose(table);
    return removed;
}

}  // extern "C"
