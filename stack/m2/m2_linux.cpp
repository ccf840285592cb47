// MIB-II figures read from the Linux stack of the card's network namespace.
#include "stack/m2/m2.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace m2 {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

long readNumber(const std::string& path, long fallback) {
    std::ifstream f(path);
    long v;
    return (f >> v) ? v : fallback;
}

bool writeNumber(const std::string& path, long v) {
    std::ofstream f(path);
    f << v << "\n";
    return static_cast<bool>(f.flush());
}

std::vector<uint8_t> parseMac(const std::string& text) {
    std::vector<uint8_t> out;
    unsigned b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
        for (unsigned x : b) out.push_back(static_cast<uint8_t>(x));
    return out;
}

// MIB-II tcpConnState of a Linux TCP state number.
int tcpState(int linux) {
    static const int kMap[] = {0, 5, 3, 4, 6, 7, 11, 1, 8, 9, 2, 10};
    return linux > 0 && linux < 12 ? kMap[linux] : 1;
}

}  // namespace

int64_t Counters::get(const char* name) const {
    for (const auto& [n, v] : values)
        if (n == name) return v;
    return 0;
}

Counters protocolCounters(const char* group) {
    Counters c;
    std::istringstream in(readFile("/proc/net/snmp"));
    std::string header, line, prefix = std::string(group) + ":";
    while (std::getline(in, header) && std::getline(in, line)) {
        if (header.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream h(header.substr(prefix.size())), v(line.substr(prefix.size()));
        std::string name;
        int64_t value;
        while (h >> name && v >> value) c.values.emplace_back(name, value);
        break;
    }
    return c;
}

std::vector<IfEntry> interfaces() {
    std::vector<IfEntry> out;
    struct if_nameindex* names = ::if_nameindex();
    if (!names) return out;
    for (struct if_nameindex* n = names; n->if_index; ++n) {
        IfEntry e;
        e.index = static_cast<int>(n->if_index);
        e.name = n->if_name;
        std::string base = "/sys/class/net/" + e.name + "/";
        e.type = readNumber(base + "type", 1) == 772 ? 24 : 6;
        e.mtu = static_cast<int>(readNumber(base + "mtu", 0));
        long speed = readNumber(base + "speed", 0);
        e.speed = speed > 0 ? static_cast<uint32_t>(std::min<long>(speed * 1000000L, 0xFFFFFFFFL)) : 0;
        if (e.type != 24) e.physAddress = parseMac(readFile(base + "address"));
        long flags = 0;
        std::sscanf(readFile(base + "flags").c_str(), "%li", &flags);
        e.adminStatus = (flags & IFF_UP) ? 1 : 2;
        std::string oper = readFile(base + "operstate");
        e.operStatus = (flags & IFF_UP) && (oper.rfind("up", 0) == 0 || oper.rfind("unknown", 0) == 0) ? 1 : 2;
        auto stat = [&](const char* name) {
            return static_cast<uint32_t>(readNumber(base + "statistics/" + name, 0));
        };
        e.inOctets = stat("rx_bytes");
        e.outOctets = stat("tx_bytes");
        uint32_t rxPackets = stat("rx_packets"), txPackets = stat("tx_packets");
        e.inNUcastPkts = stat("multicast");
        e.inUcastPkts = rxPackets - std::min(rxPackets, e.inNUcastPkts);
        e.outUcastPkts = txPackets;
        e.inDiscards = stat("rx_dropped");
        e.inErrors = stat("rx_errors");
        e.outDiscards = stat("tx_dropped");
        e.outErrors = stat("tx_errors");
        e.outQLen = static_cast<uint32_t>(readNumber(base + "tx_queue_len", 0));
        out.push_back(std::move(e));
    }
    if_freenameindex(names);
    std::sort(out.begin(), out.end(), [](const IfEntry& a, const IfEntry& b) { return a.index < b.index; });
    return out;
}

std::vector<IpAddrEntry> ipAddresses() {
    std::vector<IpAddrEntry> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        IpAddrEntry e;
        e.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if (i->ifa_netmask) e.netmask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        e.ifIndex = static_cast<int>(if_nametoindex(i->ifa_name));
        out.push_back(e);
    }
    freeifaddrs(list);
    return out;
}

std::vector<RouteEntry> routes() {
    std::vector<RouteEntry> out;
    std::istringstream in(readFile("/proc/net/route"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        char name[32];
        unsigned dest, gw, flags, refcnt, use, metric, mask;
        if (std::sscanf(line.c_str(), "%31s %x %x %x %u %u %u %x", name, &dest, &gw, &flags, &refcnt,
                        &use, &metric, &mask) != 8)
            continue;
        RouteEntry e;
        e.dest = dest;  // the file holds the address bytes in memory order
        e.nextHop = gw;
        e.mask = mask;
        e.metric1 = static_cast<int>(metric);
        e.ifIndex = static_cast<int>(if_nametoindex(name));
        e.type = (flags & 0x2) ? 4 : 3;
        out.push_back(e);
    }
    return out;
}

std::vector<NetToMediaEntry> netToMedia() {
    std::vector<NetToMediaEntry> out;
    std::istringstream in(readFile("/proc/net/arp"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        char ip[64], hw[64], mask[64], dev[32];
        unsigned type, flags;
        if (std::sscanf(line.c_str(), "%63s 0x%x 0x%x %63s %63s %31s", ip, &type, &flags, hw, mask, dev) != 6)
            continue;
        NetToMediaEntry e;
        inet_pton(AF_INET, ip, &e.address);
        e.ifIndex = static_cast<int>(if_nametoindex(dev));
        e.physAddress = parseMac(hw);
        e.type = (flags & 0x4) ? 4 : (flags & 0x2) ? 3 : 2;  // static, dynamic, invalid
        out.push_back(e);
    }
    return out;
}

std::vector<TcpConnEntry> tcpConnections() {
    std::vector<TcpConnEntry> out;
    std::istringstream in(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        unsigned slot, la, lp, ra, rp, st;
        if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x", &slot, &la, &lp, &ra, &rp, &st) != 6) continue;
        TcpConnEntry e;
        e.localAddress = la;
        e.localPort = static_cast<uint16_t>(lp);
        e.remAddress = ra;
        e.remPort = static_cast<uint16_t>(rp);
        e.state = tcpState(static_cast<int>(st));
        out.push_back(e);
    }
    return out;
}

std::vector<UdpEntry> udpListeners() {
    std::vector<UdpEntry> out;
    std::istringstream in(readFile("/proc/net/udp"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        unsigned slot, la, lp;
        if (std::sscanf(line.c_str(), " %u: %x:%x", &slot, &la, &lp) != 3) continue;
        out.push_back(UdpEntry{la, static_cast<uint16_t>(lp)});
    }
    return out;
}

int setInterfaceAdminStatus(int ifIndex, int status) {
    char name[IF_NAMESIZE];
    if (!if_indextoname(static_cast<unsigned>(ifIndex), name)) return -1;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    ifreq req{};
    std::memcpy(req.ifr_name, name, strnlen(name, IF_NAMESIZE - 1));
    int rc = ioctl(s, SIOCGIFFLAGS, &req);
    if (rc == 0) {
        if (status == 1) req.ifr_flags |= IFF_UP;
        else req.ifr_flags &= ~IFF_UP;
        rc = ioctl(s, SIOCSIFFLAGS, &req);
    }
    close(s);
    return rc == 0 ? 0 : -1;
}

int setIpForwarding(int forwarding) {
    return writeNumber("/proc/sys/net/ipv4/ip_forward", forwarding == 1 ? 1 : 0) ? 0 : -1;
}

int ipDefaultTtl() { return static_cast<int>(readNumber("/proc/sys/net/ipv4/ip_default_ttl", 64)); }

int setIpDefaultTtl(int ttl) {
    return writeNumber("/proc/sys/net/ipv4/ip_default_ttl", ttl) ? 0 : -1;
}

namespace {

int withSocket(unsigned long request, void* arg) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    int rc = ioctl(s, request, arg);
    close(s);
    return rc == 0 ? 0 : -1;
}

void setInet(sockaddr* to, uint32_t address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address;
    std::memcpy(to, &in, sizeof in);
}

int routeCall(unsigned long request, const RouteEntry& r) {
    rtentry rt{};
    setInet(&rt.rt_dst, r.dest);
    setInet(&rt.rt_gateway, r.nextHop);
    setInet(&rt.rt_genmask, r.mask);
    rt.rt_flags = RTF_UP | (r.type == 4 ? RTF_GATEWAY : 0) | (r.mask == 0xFFFFFFFFu ? RTF_HOST : 0);
    rt.rt_metric = static_cast<short>(r.metric1 + 1);  // the ioctl takes the metric plus one
    char dev[IF_NAMESIZE] = "";
    if (r.ifIndex > 0 && if_indextoname(static_cast<unsigned>(r.ifIndex), dev)) rt.rt_dev = dev;
    return withSocket(request, &rt);
}

int arpCall(unsigned long request, const NetToMediaEntry& e, int flags) {
    arpreq req{};
    setInet(&req.arp_pa, e.address);
    req.arp_ha.sa_family = ARPHRD_ETHER;
    std::memcpy(req.arp_ha.sa_data, e.physAddress.data(), std::min<size_t>(e.physAddress.size(), 6));
    req.arp_flags = flags;
    if (!if_indextoname(static_cast<unsigned>(e.ifIndex), req.arp_dev)) return -1;
    return withSocket(request, &req);
}

}  // namespace

int addRoute(const RouteEntry& route) { return routeCall(SIOCADDRT, route); }
int deleteRoute(const RouteEntry& route) { return routeCall(SIOCDELRT, route); }

int addNetToMedia(const NetToMediaEntry& entry) {
    return arpCall(SIOCSARP, entry, ATF_COM | (entry.type == 4 ? ATF_PERM : 0));
}

int deleteNetToMedia(const NetToMediaEntry& entry) { return arpCall(SIOCDARP, entry, 0); }

}  // namespace m2
