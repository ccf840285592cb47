// Interface and address helpers over the Linux stack of the card's namespace: the interface
// list from getifaddrs (one entry per interface, or per address with aliases), IPv6 address
// flags and lifetimes from rtnetlink, numeric address checks and the two formatters.
#include "stack/sockets/ifi_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stack/sockets/socket_numbers.h"

namespace {

constexpr int kVxAfInet = 2, kVxAfInet6 = 28;
constexpr int kMaxText = 64, kMaxPrefixDigits = 3;
constexpr int kOriginLoopback = 1, kOriginLinkLocal = 2, kOriginOther = 3;
constexpr int kSec2StrBytes = 256;
constexpr uint32_t kStackUp = 0x01, kStackBroadcast = 0x02, kStackLoopback = 0x08, kStackP2p = 0x10;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

vx::sockaddr* copyAddress(const ::sockaddr* a, int family) {
    if (!a) return nullptr;
    vx::sockaddr_storage s{};
    int len = sizeof s;
    ::socklen_t linuxLen = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    stack::addressFromLinux(a, linuxLen, reinterpret_cast<vx::sockaddr*>(&s), &len);
    auto* out = static_cast<vx::sockaddr*>(std::calloc(1, size_t(len)));
    if (out) std::memcpy(out, &s, size_t(len));
    return out;
}

int prefixOf(const ::sockaddr* mask) {
    if (!mask) return 0;
    const auto* m = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    int n = 0;
    for (int i = 0; i < 16; ++i) n += __builtin_popcount(m[i]);
    return n;
}

uint32_t stackFlags(unsigned f) {
    return ((f & IFF_UP) ? kStackUp : 0) | ((f & IFF_BROADCAST) ? kStackBroadcast : 0) |
           ((f & IFF_LOOPBACK) ? kStackLoopback : 0) | ((f & IFF_POINTOPOINT) ? kStackP2p : 0);
}

// The hardware address of each interface, from the packet family's entries.
void hardwareOf(ifaddrs* list, const char* name, ifi_info* e) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || std::strcmp(i->ifa_name, name) != 0) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        e->ifi_hlen = uint16_t(ll->sll_halen > IFI_HADDR ? IFI_HADDR : ll->sll_halen);
        std::memcpy(e->ifi_haddr, ll->sll_addr, e->ifi_hlen);
        return;
    }
}

}  // namespace

extern "C" {

void free_ifi_info(ifi_info* first) {
    while (first) {
        ifi_info* next = first->ifi_next;
        std::free(first->ifi_addr);
        std::free(first->ifi_brdaddr);
        std::free(first->ifi_dstaddr);
        std::free(first->ifi_netmask);
        std::free(first);
        first = next;
    }
}

int ifi_update_oth(ifi_info* entry) {
    if (!entry || !entry->ifi_addr) return -1;
    if (entry->ifi_addr->sa_family != kVxAfInet6) return 0;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    struct {
        nlmsghdr h;
        ifaddrmsg a;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = RTM_GETADDR;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.a.ifa_family = AF_INET6;
    int found = -1;
    const auto* want = &reinterpret_cast<const vx::sockaddr_in6*>(entry->ifi_addr)->sin6_addr;
    if (::send(fd, &req, sizeof req, 0) == ssize_t(sizeof req)) {
        alignas(nlmsghdr) char buf[16384];
        for (bool done = false; !done;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            int len = int(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, unsigned(len)); h = NLMSG_NEXT(h, len)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
                if (int(ifa->ifa_index) != entry->ifi_index) continue;
                int alen = int(IFA_PAYLOAD(h));
                bool match = false;
                uint32_t flags = ifa->ifa_flags;
                ifa_cacheinfo ci{kInfinite, kInfinite, 0, 0};
                for (const rtattr* r = IFA_RTA(ifa); RTA_OK(r, alen); r = RTA_NEXT(r, alen)) {
                    if (r->rta_type == IFA_ADDRESS && RTA_PAYLOAD(r) == 16)
                        match = std::memcmp(RTA_DATA(r), want, 16) == 0;
                    else if (r->rta_type == IFA_FLAGS && RTA_PAYLOAD(r) == 4)
                        std::memcpy(&flags, RTA_DATA(r), 4);
                    else if (r->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(r) >= sizeof ci)
                        std::memcpy(&ci, RTA_DATA(r), sizeof ci);
                }
                if (!match) continue;
                entry->ifi_addrflags = flags;
                entry->ifi_vltime = ci.ifa_valid == kInfinite ? -1 : int32_t(ci.ifa_valid);
                entry->ifi_pltime = ci.ifa_prefered == kInfinite ? -1 : int32_t(ci.ifa_prefered);
                found = 0;
            }
        }
    }
    ::close(fd);
    return found;
}

ifi_info* get_ifi_info(int family, int flags) {
    if (family != kVxAfInet && family != kVxAfInet6) return nullptr;
    const int linuxFamily = family == kVxAfInet6 ? AF_INET6 : AF_INET;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    ifi_info* first = nullptr;
    ifi_info** tail = &first;
    bool failed = false;
    for (ifaddrs* i = list; i && !failed; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != linuxFamily) continue;
        if (!(i->ifa_flags & IFF_UP)) continue;
        if ((flags & IFI_FLAG_NO_LOOPBACK) && (i->ifa_flags & IFF_LOOPBACK)) continue;
        // A further address of an interface already listed: an alias entry, or none.
        bool seen = false;
        for (ifi_info* e = first; e; e = e->ifi_next) seen = seen || std::strcmp(e->ifi_name, i->ifa_name) == 0;
        if (seen && !(flags & IFI_FLAG_ALIASES)) continue;
        auto* e = static_cast<ifi_info*>(std::calloc(1, sizeof(ifi_info)));
        if (!e) {
            failed = true;
            break;
        }
        *tail = e;
        tail = &e->ifi_next;
        std::snprintf(e->ifi_name, IFI_NAME, "%s", i->ifa_name);
        e->ifi_index = int(if_nametoindex(i->ifa_name));
        if (!e->ifi_name[0]) std::snprintf(e->ifi_name, IFI_NAME, "index %d", e->ifi_index);
        e->ifi_flags = stackFlags(i->ifa_flags);
        e->ifi_myflags = seen ? IFI_ALIAS : 0;
        hardwareOf(list, i->ifa_name, e);
        e->ifi_addr = copyAddress(i->ifa_addr, linuxFamily);
        if (linuxFamily == AF_INET && (i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            e->ifi_brdaddr = copyAddress(i->ifa_broadaddr, linuxFamily);
        if ((i->ifa_flags & IFF_POINTOPOINT) && i->ifa_dstaddr) e->ifi_dstaddr = copyAddress(i->ifa_dstaddr, linuxFamily);
        e->ifi_netmask = copyAddress(i->ifa_netmask, linuxFamily);
        e->ifi_vltime = e->ifi_pltime = -1;
        if (linuxFamily == AF_INET6) {
            const auto* a = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            e->ifi_prefixlen = uint16_t(prefixOf(i->ifa_netmask));
            e->get_config_by = IN6_IS_ADDR_LOOPBACK(a) ? kOriginLoopback
                               : IN6_IS_ADDR_LINKLOCAL(a) ? kOriginLinkLocal
                                                          : kOriginOther;
        } else {
            const auto a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
            e->get_config_by = a == htonl(INADDR_LOOPBACK) ? kOriginLoopback : 0;
        }
        if (!e->ifi_addr || ifi_update_oth(e) != 0) failed = true;
    }
    freeifaddrs(list);
    if (failed) {
        free_ifi_info(first);
        return nullptr;
    }
    return first;
}

int inet_verify_addr(const char* text, void* buffer, int* length, int* prefix) {
    if (prefix) *prefix = 0;
    if (!text || !*text || std::strlen(text) > size_t(kMaxText)) return 0;
    if (buffer && !length) return 0;
    std::string address(text);
    int bits = 0;
    bool slash = false;
    if (size_t at = address.find('/'); at != std::string::npos) {
        std::string p = address.substr(at + 1);
        if (p.size() > size_t(kMaxPrefixDigits)) return 0;
        for (char c : p)
            if (c < '0' || c > '9') return 0;
        bits = p.empty() ? 0 : std::atoi(p.c_str());
        address.resize(at);
        slash = true;
    }
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* r = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &r) != 0 || !r) return 0;
    const bool one = r->ai_next == nullptr;
    const int family = r->ai_family;
    vx::sockaddr_storage s{};
    int len = sizeof s;
    stack::addressFromLinux(r->ai_addr, r->ai_addrlen, reinterpret_cast<vx::sockaddr*>(&s), &len);
    freeaddrinfo(r);
    if (!one) return 0;
    if (bits > (family == AF_INET6 ? 128 : 32)) return 0;
    if (buffer) {
        if (*length < len) return 0;
        std::memcpy(buffer, &s, size_t(len));
        *length = len;
    }
    if (prefix) *prefix = slash ? bits : 0;
    return 1;
}

const char* sec2str(uint32_t s) {
    // Each task has its own text: callers in several tasks never see each other's.
    static thread_local char text[kSec2StrBytes];
    const uint32_t days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60, seconds = s % 60;
    int n = 0;
    bool larger = false;
    auto add = [&](const char* format, uint32_t v) {
        int w = std::snprintf(text + n, sizeof text - size_t(n), format, unsigned(v));
        if (w < 0 || size_t(n + w) >= sizeof text) return false;
        n += w;
        return true;
    };
    bool ok = true;
    if (days) ok = add("%ud", days), larger = true;
    if (ok && (hours || larger)) ok = add("%uh", hours), larger = true;
    if (ok && (minutes || larger)) ok = add("%um", minutes);
    if (ok) ok = add("%us", seconds);
    if (!ok) std::strcpy(text, "?");
    return text;
}

const char* sock_ntop(const vx::sockaddr* address, int length, char* buffer, size_t size) {
    if (!buffer || !size) return nullptr;
    if (!address || (address->sa_family != kVxAfInet && address->sa_family != kVxAfInet6)) {
        std::snprintf(buffer, size, "sock_ntop: unknown AF_xxx: %d, len %u", address ? address->sa_family : -1,
                      unsigned(length));
        return buffer;
    }
    uint16_t port = 0;
    if (address->sa_family == kVxAfInet) {
        const auto* a = reinterpret_cast<const vx::sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &a->sin_addr, buffer, ::socklen_t(size))) return nullptr;
        port = ntohs(a->sin_port);
    } else {
        const auto* a = reinterpret_cast<const vx::sockaddr_in6*>(address);
        if (!inet_ntop(AF_INET6, &a->sin6_addr, buffer, ::socklen_t(size))) return nullptr;
        port = ntohs(a->sin6_port);
    }
    if (port) {
        size_t used = std::strlen(buffer);
        char tail[8];
        int w = std::snprintf(tail, sizeof tail, ".%u", unsigned(port));
        if (w > 0 && used + size_t(w) < size) std::memcpy(buffer + used, tail, size_t(w) + 1);
    }
    return buffer;
}

}  // extern "C"
