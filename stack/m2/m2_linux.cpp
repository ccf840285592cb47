// MIB-II figures read from the Linux stack of the card's network namespace.
#include "stack/m2/m2.h"
#include "stack/mux/mux.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/kernel/host_api.h"
#include "stack/netcfg/netcfg.h"

namespace m2 {
namespace {

// The parsers below work on this copy of the text. A file that cannot be opened leaves the string
// empty, and the callers then find no lines and return an empty table instead of an error.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The fallback covers a missing file, a failed read and text that does not begin with a number
// alike, so the caller cannot tell these cases apart.
long readNumber(const std::string& path, long fallback) {
    std::ifstream f(path);
    long v;
    return (f >> v) ? v : fallback;
}

// The stream buffers the text, so the explicit flush is what hands it to the kernel; a refused
// value then shows in the result instead of being lost when the stream is destroyed.
bool writeNumber(const std::string& path, long v) {
    std::ofstream f(path);
    f << v << "\n";
    return static_cast<bool>(f.flush());
}

// The result has either six bytes or none: text with fewer than six hexadecimal groups gives an
// empty address, not a partial one.
std::vector<uint8_t> parseMac(const std::string& text) {
    std::vector<uint8_t> out;
    unsigned b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
        for (unsigned x : b) out.push_back(static_cast<uint8_t>(x));
    return out;
}

// The interfaces in MIB order: the LAN port is interface 1, the other interfaces follow in the
// stack's order and the loopback comes last, so that ifIndex 1 (the station-address object
// among them) is the card's port whatever numbers the namespace gave its links.
struct Link {
    // The namespace's own number for the link. It matches the sll_ifindex of packet-family entries
    // and breaks ties in the sort; it is not the ifIndex that callers see.
    int kernelIndex;
    std::string name;
};

// A link's MIB index is its position in this list plus one. With eth0 as the LAN port under kernel
// index 5, lo under 1 and another link under 3, the order is eth0, the other link, lo, so they
// become 1, 2 and 3. The list is built afresh on each call, so the indexes after the LAN port can
// shift when links come or go.
std::vector<Link> linksInMibOrder() {
    char lan[IF_NAMESIZE] = "";
    netcfgLanInterface(lan, sizeof lan);
    const char* wire = host_setting("wire");
    struct Ranked {
        // 0 is the LAN port, 1 another interface, 2 the loopback. The name is tested first, so a
        // LAN port keeps rank 0 whatever its hardware type.
        int rank;
        Link link;
    };
    std::vector<Ranked> ranked;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs also returns an entry for each IPv4 and IPv6 address of a link. Taking the
        // packet family alone keeps a link from being listed once per address. Entries may also
        // have no address at all, hence the null test.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        // The wire the controller model uses is the card's cable, not an interface of its stack.
        if (wire && std::strcmp(i->ifa_name, wire) == 0) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        int rank = std::strcmp(i->ifa_name, lan) == 0 ? 0 : ll->sll_hatype == ARPHRD_LOOPBACK ? 2 : 1;
        // The name is copied into a string here because i->ifa_name belongs to the list that
        // freeifaddrs releases below.
        ranked.push_back(Ranked{rank, Link{ll->sll_ifindex, i->ifa_name}});
    }
    freeifaddrs(list);
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.link.kernelIndex < b.link.kernelIndex;
    });
    std::vector<Link> out;
    for (auto& r : ranked) out.push_back(std::move(r.link));
    return out;
}

// The MIB index of a named interface, 0 when it has none.
int mibIndexOf(const std::vector<Link>& links, const char* name) {
    for (size_t i = 0; i < links.size(); ++i)
        if (links[i].name == name) return static_cast<int>(i + 1);
    return 0;
}

// A result of 0 covers a link that has gone or appeared since the list was built as well as the
// wire, which is left out of the list on purpose.
int mibIndexOfKernel(const std::vector<Link>& links, int kernelIndex) {
    for (size_t i = 0; i < links.size(); ++i)
        if (links[i].kernelIndex == kernelIndex) return static_cast<int>(i + 1);
    return 0;
}

// The name of the interface with that MIB index; false when there is none.
bool nameOfMibIndex(int ifIndex, char* name) {
    // The buffer behind name must hold IF_NAMESIZE bytes. The order is worked out again here, so
    // an index is resolved against the links present now, not those present when the caller read
    // its table.
    const std::vector<Link> links = linksInMibOrder();
    if (ifIndex < 1 || static_cast<size_t>(ifIndex) > links.size()) return false;
    const std::string& n = links[static_cast<size_t>(ifIndex) - 1].name;
    std::memcpy(name, n.c_str(), std::min<size_t>(n.size() + 1, IF_NAMESIZE));
    name[IF_NAMESIZE - 1] = 0;
    return true;
}

// MIB-II tcpConnState of a Linux TCP state number.
int tcpState(int linux) {
    // The Linux number is the position in the table: 1 (established) gives 5, 6 (time wait) gives
    // 11 and 10 (listen) gives 2. Anything outside 1 to 11 is reported as 1, closed.
    static const int kMap[] = {0, 5, 3, 4, 6, 7, 11, 1, 8, 9, 2, 10};
    return linux > 0 && linux < 12 ? kMap[linux] : 1;
}

}  // namespace

// An unknown name gives 0, the same as a counter that stands at zero, so a figure the kernel does
// not supply reads as zero.
int64_t Counters::get(const char* name) const {
    for (const auto& [n, v] : values)
        if (n == name) return v;
    return 0;
}

Counters protocolCounters(const char* group) {
    Counters c;
    std::istringstream in(readFile("/proc/net/snmp"));
    // The colon belongs to the comparison: without it the group "Udp" would also match a line that
    // begins with "UdpLite:".
    std::string header, line, prefix = std::string(group) + ":";
    // The file holds pairs of lines with the same prefix, first the counter names and then their
    // values. Reading two lines per pass keeps the pairs in step, also for the groups that are
    // skipped.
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

// One dump of the links with their counters (the packet-family entries of getifaddrs) and two
// requests per interface: some twenty files of /sys per interface cost ten times as much.
std::vector<IfEntry> interfaces() {
    std::vector<IfEntry> out;
    ifaddrs* list = nullptr;
    // The order is taken before the dump below, and the two are matched by kernel index. A link
    // that appears between the two calls has no index yet and is left out until the next call.
    const std::vector<Link> links = linksInMibOrder();
    if (getifaddrs(&list) != 0) return out;
    // The socket carries no traffic; it is just the handle for the two ioctls. If it cannot be
    // opened, the table is still built and mtu and outQLen keep their defaults.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        IfEntry e;
        e.index = mibIndexOfKernel(links, link->sll_ifindex);
        if (e.index == 0) continue;  // came after the order was taken
        e.name = i->ifa_name;
        // These are the MIB's ifType numbers: 24 for a software loopback, 6 for Ethernet. Every
        // link that is not a loopback is reported as Ethernet.
        e.type = link->sll_hatype == ARPHRD_LOOPBACK ? 24 : 6;
        // sll_addr has room for eight bytes, while the length comes from the link, so the copy is
        // bounded by both.
        if (e.type != 24) e.physAddress.assign(link->sll_addr, link->sll_addr + std::min<int>(link->sll_halen, 8));
        // Both requests can share this structure because the kernel writes its answer to the union
        // beside ifr_name and leaves the name intact for the second call.
        ifreq r{};
        std::strncpy(r.ifr_name, i->ifa_name, IFNAMSIZ - 1);
        if (fd >= 0 && ::ioctl(fd, SIOCGIFMTU, &r) == 0) e.mtu = r.ifr_mtu;
        if (fd >= 0 && ::ioctl(fd, SIOCGIFTXQLEN, &r) == 0) e.outQLen = static_cast<uint32_t>(r.ifr_qlen);
        if (e.type != 24) {
            long speed = readNumber("/sys/class/net/" + e.name + "/speed", 0);
            // The file gives megabits per second and ifSpeed is a 32-bit figure in bits per
            // second: 100 becomes 100000000, while 10000 would overflow and is held at 4294967295.
            // A link with unknown speed, shown as -1 or as a failed read, gives 0.
            e.speed = speed > 0 ? static_cast<uint32_t>(std::min<long>(speed * 1000000L, 0xFFFFFFFFL)) : 0;
        }
        // The kernel keeps IFF_RUNNING while the operational state is up or unknown.
        e.adminStatus = (i->ifa_flags & IFF_UP) ? 1 : 2;
        // 1 is up and 2 is down. A port that is switched on but has no carrier therefore shows
        // adminStatus 1 and operStatus 2.
        e.operStatus = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING) ? 1 : 2;
        // The card's own port counts in its driver, frame by frame as the wire carried them;
        // the kernel sees the port's received segments joined.
        if (END_OBJ* end = endOfTap(i->ifa_name)) {
            M2_INTERFACETBL t;
            endM2Copy(end, &t);
            e.inOctets = t.ifInOctets;
            e.outOctets = t.ifOutOctets;
            e.inNUcastPkts = t.ifInNUcastPkts;
            e.inUcastPkts = t.ifInUcastPkts;
            e.outUcastPkts = t.ifOutUcastPkts;
            e.outNUcastPkts = t.ifOutNUcastPkts;
            e.inDiscards = t.ifInDiscards;
            e.inErrors = t.ifInErrors;
            e.outDiscards = t.ifOutDiscards;
            e.outErrors = t.ifOutErrors;
        } else if (const auto* st = static_cast<const rtnl_link_stats*>(i->ifa_data)) {
            e.inOctets = st->rx_bytes;
            e.outOctets = st->tx_bytes;
            e.inNUcastPkts = st->multicast;
            // rx_packets includes the multicast frames, so they are taken off to leave the unicast
            // ones. The minimum keeps the unsigned difference from wrapping: 10 received with 12
            // multicast gives 0. The kernel structure has no multicast count for sending, so all
            // sent packets count as unicast below.
            e.inUcastPkts = st->rx_packets - std::min(st->rx_packets, st->multicast);
            e.outUcastPkts = st->tx_packets;
            e.inDiscards = st->rx_dropped;
            e.inErrors = st->rx_errors;
            e.outDiscards = st->tx_dropped;
            e.outErrors = st->tx_errors;
        }
        out.push_back(std::move(e));
    }
    if (fd >= 0) ::close(fd);
    freeifaddrs(list);
    // The dump comes in the kernel's order; a table walk needs the rows by ascending MIB index.
    std::sort(out.begin(), out.end(), [](const IfEntry& a, const IfEntry& b) { return a.index < b.index; });
    return out;
}

// An interface with two IPv4 addresses gives two rows with the same ifIndex. Addresses and masks
// stay in network byte order. An address on a link outside the MIB order is still listed, with
// ifIndex 0.
std::vector<IpAddrEntry> ipAddresses() {
    std::vector<IpAddrEntry> out;
    const std::vector<Link> links = linksInMibOrder();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        IpAddrEntry e;
        e.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if (i->ifa_netmask) e.netmask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        e.ifIndex = mibIndexOf(links, i->ifa_name);
        out.push_back(e);
    }
    freeifaddrs(list);
    return out;
}

std::vector<RouteEntry> routes() {
    std::vector<RouteEntry> out;
    const std::vector<Link> links = linksInMibOrder();
    std::istringstream in(readFile("/proc/net/route"));
    std::string line;
    // The first line holds the column titles. The same applies to the other /proc/net tables read
    // below.
    std::getline(in, line);
    while (std::getline(in, line)) {
        char name[32];
        unsigned dest, gw, flags, refcnt, use, metric, mask;
        // Destination, gateway, flags and mask are hexadecimal, while the counters and the metric
        // are decimal. The columns after the mask are ignored, and a line that does not yield all
        // eight fields is dropped.
        if (std::sscanf(line.c_str(), "%31s %x %x %x %u %u %u %x", name, &dest, &gw, &flags, &refcnt,
                        &use, &metric, &mask) != 8)
            continue;
        RouteEntry e;
        e.dest = dest;  // the file holds the address bytes in memory order
        e.nextHop = gw;
        e.mask = mask;
        e.metric1 = static_cast<int>(metric);
        e.ifIndex = mibIndexOf(links, name);
        // 0x2 is the kernel's gateway flag. The MIB calls such a route indirect (4) and one to an
        // attached network direct (3); routeCall turns 4 back into the flag.
        e.type = (flags & 0x2) ? 4 : 3;
        out.push_back(e);
    }
    return out;
}

std::vector<NetToMediaEntry> netToMedia() {
    std::vector<NetToMediaEntry> out;
    const std::vector<Link> links = linksInMibOrder();
    std::istringstream in(readFile("/proc/net/arp"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        char ip[64], hw[64], mask[64], dev[32];
        unsigned type, flags;
        if (std::sscanf(line.c_str(), "%63s 0x%x 0x%x %63s %63s %31s", ip, &type, &flags, hw, mask, dev) != 6)
            continue;
        NetToMediaEntry e;
        // inet_pton stores the address in network byte order, the form that arpCall later hands
        // back to the kernel.
        inet_pton(AF_INET, ip, &e.address);
        e.ifIndex = mibIndexOf(links, dev);
        e.physAddress = parseMac(hw);
        e.type = (flags & 0x4) ? 4 : (flags & 0x2) ? 3 : 2;  // static, dynamic, invalid
        out.push_back(e);
    }
    return out;
}

namespace {

// The connections through the socket-diagnostics interface: /proc/net/tcp walks every bucket
// of the connection hash the namespaces share (milliseconds on a large machine), the dump only
// the sockets of the card's namespace. False when the kernel has no such interface.
bool tcpByDiag(std::vector<TcpConnEntry>& out) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.header.nlmsg_seq = 1;
    req.request.sdiag_family = AF_INET;
    req.request.sdiag_protocol = IPPROTO_TCP;
    // Each bit of the mask selects one TCP state, so all bits set include the listening sockets
    // along with the connections.
    req.request.idiag_states = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool done = false, ok = false;
    if (::sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof req) {
        alignas(nlmsghdr) char buf[32768];
        constexpr int kMaxReads = 10000;  // a dump of the card's own sockets ends long before
        // The kernel answers one request with a series of datagrams, each holding several
        // messages, until a DONE or ERROR message ends the dump. The limit keeps the loop finite
        // if that message never comes.
        for (int reads = 0; !done && reads < kMaxReads; ++reads) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            int left = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    ok = h->nlmsg_type == NLMSG_DONE;
                    break;
                }
                // A message too short for the structure is passed over, since the cast below would
                // otherwise read beyond it.
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                TcpConnEntry e;
                e.state = tcpState(m->idiag_state);
                // Addresses stay in network byte order, but ports are converted to host order, so
                // that rows from here look the same as those parsed from /proc/net/tcp.
                e.localAddress = m->id.idiag_src[0];
                e.localPort = ntohs(m->id.idiag_sport);
                e.remAddress = m->id.idiag_dst[0];
                e.remPort = ntohs(m->id.idiag_dport);
                out.push_back(e);
            }
        }
    }
    ::close(fd);
    // A dump that broke off is discarded whole. The caller goes on to fill the same vector from
    // the text table, and rows left here would appear twice.
    if (!ok) out.clear();
    return ok;
}

}  // namespace

std::vector<TcpConnEntry> tcpConnections() {
    std::vector<TcpConnEntry> out;
    if (tcpByDiag(out)) return out;
    std::istringstream in(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        unsigned slot, la, lp, ra, rp, st;
        // The ports are printed in host order, so 0016 is simply port 22 and needs no ntohs. The
        // address is printed as the 32-bit word in memory, and reading it back restores the
        // network-order bytes.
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

// Each row is the local end of one IPv4 UDP socket; the remote end is not parsed. The field
// formats are those of the TCP table.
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
    if (!nameOfMibIndex(ifIndex, name)) return -1;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    ifreq req{};
    std::memcpy(req.ifr_name, name, strnlen(name, IF_NAMESIZE - 1));
    // The current flags are read first because SIOCSIFFLAGS replaces the set: writing IFF_UP alone
    // would clear other settings. A status of 1 raises the interface and any other value takes it
    // down.
    int rc = ioctl(s, SIOCGIFFLAGS, &req);
    if (rc == 0) {
        if (status == 1) req.ifr_flags |= IFF_UP;
        else req.ifr_flags &= ~IFF_UP;
        rc = ioctl(s, SIOCSIFFLAGS, &req);
    }
    close(s);
    return rc == 0 ? 0 : -1;
}

// The MIB uses 1 for forwarding and 2 for not forwarding, the kernel 1 and 0. A value of 2 is thus
// written as 0.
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

// Copying a filled sockaddr_in, which has the size of a sockaddr, avoids writing through a pointer
// of another type. The address is expected in network byte order, as the tables above deliver it.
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
    // The route type decides on the gateway flag. A mask of all ones denotes a single address,
    // which the kernel wants marked as a host route.
    rt.rt_flags = RTF_UP | (r.type == 4 ? RTF_GATEWAY : 0) | (r.mask == 0xFFFFFFFFu ? RTF_HOST : 0);
    rt.rt_metric = static_cast<short>(r.metric1 + 1);  // the ioctl takes the metric plus one
    // rt_dev is a pointer, so this buffer has to live until the ioctl returns. With ifIndex 0 or
    // an index that no longer exists, rt_dev stays null and the kernel chooses the device from the
    // gateway.
    char dev[IF_NAMESIZE] = "";
    if (r.ifIndex > 0 && nameOfMibIndex(r.ifIndex, dev)) rt.rt_dev = dev;
    return withSocket(request, &rt);
}

int arpCall(unsigned long request, const NetToMediaEntry& e, int flags) {
    arpreq req{};
    setInet(&req.arp_pa, e.address);
    req.arp_ha.sa_family = ARPHRD_ETHER;
    // An Ethernet address has six bytes. A longer one is cut, and a shorter or empty one leaves
    // the rest zero from the initialisation.
    std::memcpy(req.arp_ha.sa_data, e.physAddress.data(), std::min<size_t>(e.physAddress.size(), 6));
    req.arp_flags = flags;
    // Unlike a route, an ARP entry is tied to its interface here, so an unknown index fails before
    // any request is made.
    if (!nameOfMibIndex(e.ifIndex, req.arp_dev)) return -1;
    return withSocket(request, &req);
}

}  // namespace

int addRoute(const RouteEntry& route) { return routeCall(SIOCADDRT, route); }
int deleteRoute(const RouteEntry& route) { return routeCall(SIOCDELRT, route); }

int addNetToMedia(const NetToMediaEntry& entry) {
    // ATF_COM marks the entry as complete, with a hardware address. Type 4 becomes a permanent
    // entry, which netToMedia reads back as type 4; other types are left to age.
    return arpCall(SIOCSARP, entry, ATF_COM | (entry.type == 4 ? ATF_PERM : 0));
}

int deleteNetToMedia(const NetToMediaEntry& entry) { return arpCall(SIOCDARP, entry, 0); }

}  // namespace m2
