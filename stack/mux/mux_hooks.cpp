// The frame-level hooks of the MUX, between the driver and the TAP, where they see both
// directions: the family switches, the ARP conflict report, the RARP and foreign-echo
// hand-offs, the ICMP destination filter, the firewall call points and the capture units.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "stack/mux/bpf_unit.h"
#include "stack/mux/mux_hooks.h"
#include "stack/mux/mux_private.h"

extern "C" {
std::atomic<uint16_t> ip4StatusZj{1};
std::atomic<uint16_t> ip6StatusZj{1};
std::atomic<uint32_t> zjTcpMssOpt{0};
std::atomic<uint32_t> guMultTcpConn{0};
std::atomic<uint32_t> zjFirewallEnabled{0};
std::atomic<uint32_t> storedIPv4Addr{0};
std::atomic<uint32_t> storedSM{0};
}

namespace mux {
namespace {

constexpr int kTypeIpv4 = 0x0800, kTypeArp = 0x0806, kTypeRarp = 0x8035, kTypeIpv6 = 0x86DD;
constexpr int kEther = SIZEOF_ETHERHEADER;
constexpr int kPeekBytes = 128;   // link, IP and ICMP headers with options
constexpr int kProtoIcmp = 1;
constexpr int kIcmpEcho = 8;
constexpr int kArpSenderMac = kEther + 8, kArpSenderIp = kEther + 14;
constexpr uint32_t kLinkLocalHigh = 0xA9FE;   // 169.254.0.0/16
constexpr auto kAddressAge = std::chrono::seconds(1);

std::atomic<MUX_ARP_CONFLICT_RTN> g_arpConflict{nullptr};
std::atomic<MUX_RARP_RTN> g_rarp{nullptr};
std::atomic<MUX_FOREIGN_ECHO_RTN> g_foreignEcho{nullptr};
std::atomic<MUX_FIREWALL_RTN> g_firewall[4] = {};

// The first bytes of a packet, contiguous: the frame's first buffer when it holds them, else a
// copy into buf. The count available.
int peek(M_BLK_ID chain, uint8_t* buf, int want, const uint8_t** out) {
    if (chain->m_len >= want) {
        *out = reinterpret_cast<const uint8_t*>(chain->m_data);
        return want;
    }
    int n = 0;
    for (M_BLK_ID m = chain; m && n < want; m = m->m_next) {
        int take = m->m_len < want - n ? m->m_len : want - n;
        if (take > 0) std::memcpy(buf + n, m->m_data, size_t(take));
        n += take > 0 ? take : 0;
    }
    *out = buf;
    return n;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The card's IPv4 address (host order): the one the configuration set, else the interface's
// own, read at most once a second.
uint32_t cardAddress(const Device& d) {
    if (uint32_t a = storedIPv4Addr.load(std::memory_order_relaxed)) return ntohl(a);
    static std::mutex m;
    static std::chrono::steady_clock::time_point when;
    static uint32_t cached = 0;
    std::lock_guard<std::mutex> lk(m);
    auto now = std::chrono::steady_clock::now();
    if (now - when < kAddressAge && when.time_since_epoch().count() != 0) return cached;
    when = now;
    cached = 0;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, d.tapName.c_str(), IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFADDR, &ifr) == 0)
        cached = ntohl(reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr);
    close(s);
    return cached;
}

void arpInput(Device& d, const uint8_t* f, int n) {
    MUX_ARP_CONFLICT_RTN report = g_arpConflict.load();
    if (!report || n < kArpSenderIp + 4) return;
    uint32_t sender = be32(f + kArpSenderIp);
    uint32_t own = cardAddress(d);
    if (own == 0 || sender != own) return;
    uint8_t station[ETHER_ADDR_LEN] = {};
    if (muxIoctl(&d.end, EIOCGADDR, reinterpret_cast<char*>(station)) != 0) return;
    if (std::memcmp(station, f + kArpSenderMac, ETHER_ADDR_LEN) == 0) return;
    report(f + kArpSenderMac, htonl(sender));
}

// ICMP to these goes nowhere (host order); 224.0.1.60 only from the link-local network or the
// card's own subnet.
bool icmpRefused(uint32_t src, uint32_t dst) {
    if (dst == 0 || (dst >= 0xE0000000u && dst <= 0xE0000002u) || dst == 0xE00000FBu ||
        dst == 0xE00000FFu || dst == 0xFFFFFFFFu)
        return true;
    if (dst == 0xE000013Cu) {
        uint32_t own = ntohl(storedIPv4Addr.load()), mask = ntohl(storedSM.load());
        bool local = (src >> 16) == kLinkLocalHigh || (mask && (src & mask) == (own & mask));
        return !local;
    }
    return false;
}

// A frame of IPv4: false when a hook takes it (the caller frees it).
bool ipv4Input(Device& d, const uint8_t* f, int n) {
    if (n < kEther + 20) return true;
    const uint8_t* ip = f + kEther;
    int ihl = (ip[0] & 0x0F) * 4;
    if (ip[9] != kProtoIcmp || n < kEther + ihl + 4) return true;
    uint32_t src = be32(ip + 12), dst = be32(ip + 16);
    if (icmpRefused(src, dst)) return false;
    MUX_FOREIGN_ECHO_RTN echo = g_foreignEcho.load();
    const uint8_t* icmp = ip + ihl;
    uint32_t own = echo ? cardAddress(d) : 0;
    // Addressed to the card's station but not to its IP address: an address being set by ping.
    if (echo && !(f[0] & 1) && dst != own && icmp[0] == kIcmpEcho && icmp[1] == 0 &&
        ((ip[2] << 8) | ip[3]) >= 8)
        echo(htonl(src), htonl(dst), f + 6);
    return true;
}

// Measuring builds only (ZJ_MUX_HOOKS_SWITCH, never the card's own build): "ipstack hooks off"
// passes every frame by the hooks, the baseline bench/print9100/hooks_cost.py measures them
// against on the same card.
#ifdef ZJ_MUX_HOOKS_SWITCH
std::atomic<bool> g_bypassed{false};
bool hooksBypassed() { return g_bypassed.load(std::memory_order_relaxed); }
#else
constexpr bool hooksBypassed() { return false; }
#endif

}  // namespace

// 0: the frame goes on; 1: a hook took it (and freed it).
bool hookReceive(Device& d, M_BLK_ID chain, int type) {
    if (hooksBypassed()) return false;
    if ((type == kTypeIpv4 || type == kTypeArp) && !ip4StatusZj.load(std::memory_order_relaxed)) {
        netMblkClChainFree(chain);
        return true;
    }
    if (type == kTypeIpv6 && !ip6StatusZj.load(std::memory_order_relaxed)) {
        netMblkClChainFree(chain);
        return true;
    }
    uint8_t buf[kPeekBytes];
    const uint8_t* f = nullptr;
    if (type == kTypeArp) {
        int n = peek(chain, buf, kArpSenderIp + 4, &f);
        arpInput(d, f, n);
    } else if (type == kTypeRarp) {
        if (MUX_RARP_RTN rarp = g_rarp.load()) {
            int n = peek(chain, buf, kPeekBytes, &f);
            rarp(f, n);
            netMblkClChainFree(chain);
            return true;
        }
    } else if (type == kTypeIpv4) {
        int n = peek(chain, buf, kPeekBytes, &f);
        if (!ipv4Input(d, f, n) || !firewallFrame(chain, MUX_FW_IPV4_IN)) {
            netMblkClChainFree(chain);
            return true;
        }
    } else if (type == kTypeIpv6) {
        if (!firewallFrame(chain, MUX_FW_IPV6_IN)) {
            netMblkClChainFree(chain);
            return true;
        }
    }
    bpfTap(d, chain);
    return false;
}

bool hookSend(Device& d, M_BLK_ID chain) {
    if (hooksBypassed()) return false;
    int type = -1;
    if (chain && chain->m_len >= kEther) {
        const auto* p = reinterpret_cast<const uint8_t*>(chain->m_data);
        type = (p[12] << 8) | p[13];
    }
    bool drop = ((type == kTypeIpv4 || type == kTypeArp) && !ip4StatusZj.load(std::memory_order_relaxed)) ||
                (type == kTypeIpv6 && !ip6StatusZj.load(std::memory_order_relaxed)) ||
                (type == kTypeIpv4 && !firewallFrame(chain, MUX_FW_IPV4_OUT)) ||
                (type == kTypeIpv6 && !firewallFrame(chain, MUX_FW_IPV6_OUT));
    if (drop) {
        netMblkClChainFree(chain);
        return true;
    }
    bpfTap(d, chain);
    return false;
}

MUX_FIREWALL_RTN firewallRoutine(int point) {
    return point >= 0 && point < 4 ? g_firewall[point].load() : nullptr;
}

}  // namespace mux

extern "C" {

int muxAddressIsLinkLocal(uint32_t address) { return (ntohl(address) >> 16) == mux::kLinkLocalHigh; }

void muxHookArpConflictSet(MUX_ARP_CONFLICT_RTN routine) { mux::g_arpConflict.store(routine); }
void muxHookRarpSet(MUX_RARP_RTN routine) { mux::g_rarp.store(routine); }
void muxHookForeignEchoSet(MUX_FOREIGN_ECHO_RTN routine) { mux::g_foreignEcho.store(routine); }
#ifdef ZJ_MUX_HOOKS_SWITCH
void muxHooksBypassSet(int on) { mux::g_bypassed.store(on != 0); }
#endif
void muxHookFirewallSet(int point, MUX_FIREWALL_RTN routine) {
    if (point >= 0 && point < 4) mux::g_firewall[point].store(routine);
}

int zjStackStateCheck(int family, uint32_t local, uint32_t foreign, uint32_t given, int hasGiven) {
    constexpr int kEafnosupport = 47;
    constexpr int kFamilyInet = 2, kFamilyInet6 = 28;
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (family == kFamilyInet6) return ip6StatusZj.load() ? 0 : kEafnosupport;
    if (family != kFamilyInet) return kEafnosupport;
    if (ip4StatusZj.load()) return 0;
    if (local && foreign) return local == loopback && foreign == loopback ? 0 : kEafnosupport;
    if (hasGiven) return given == loopback ? 0 : kEafnosupport;
    return 0;
}

}  // extern "C"
