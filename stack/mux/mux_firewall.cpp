// The firewall call points of the MUX. The check sees the transport header found after the
// IPv4 options or after the whole IPv6 extension-header chain, so no header placed in front of
// it hides the ports; a fragment after the first takes the verdict of its first fragment
// (kept for a while per source, destination and identification), and one whose first
// fragment was not seen is refused.
#include <chrono>
#include <cstring>
#include <mutex>

#include "stack/mux/mux_hooks.h"
#include "stack/mux/mux_private.h"

namespace mux {

MUX_FIREWALL_RTN firewallRoutine(int point);

namespace {

constexpr int kEther = SIZEOF_ETHERHEADER;
constexpr int kMaxPacket = 2048;
constexpr int kVerdicts = 32;
constexpr auto kVerdictAge = std::chrono::seconds(30);
constexpr int kHopByHop = 0, kRouting = 43, kFragment = 44, kDestOpts = 60, kAuth = 51;

struct Verdict {
    uint8_t key[36];   // source, destination (16 bytes each), identification
    bool pass;
    std::chrono::steady_clock::time_point when;
};

std::mutex g_verdictMutex;
Verdict g_verdicts[kVerdicts];
int g_nextVerdict = 0;

void keyOf(uint8_t* key, const uint8_t* src, const uint8_t* dst, int addrBytes, uint32_t id) {
    std::memset(key, 0, 36);
    std::memcpy(key, src, size_t(addrBytes));
    std::memcpy(key + 16, dst, size_t(addrBytes));
    std::memcpy(key + 32, &id, 4);
}

void remember(const uint8_t* key, bool pass) {
    std::lock_guard<std::mutex> lk(g_verdictMutex);
    Verdict& v = g_verdicts[g_nextVerdict];
    g_nextVerdict = (g_nextVerdict + 1) % kVerdicts;
    std::memcpy(v.key, key, 36);
    v.pass = pass;
    v.when = std::chrono::steady_clock::now();
}

bool recalled(const uint8_t* key) {
    std::lock_guard<std::mutex> lk(g_verdictMutex);
    auto now = std::chrono::steady_clock::now();
    for (const Verdict& v : g_verdicts)
        if (now - v.when < kVerdictAge && std::memcmp(v.key, key, 36) == 0) return v.pass;
    return false;
}

}  // namespace

// The packet from its IP header on. true lets it pass.
bool firewallPacket(int point, const uint8_t* p, int n) {
    MUX_FIREWALL_RTN check = firewallRoutine(point);
    if (!check) return true;
    const bool v6 = point == MUX_FW_IPV6_IN || point == MUX_FW_IPV6_OUT;
    uint8_t key[36];
    if (!v6) {
        if (n < 20) return false;
        int ihl = (p[0] & 0x0F) * 4;
        if (ihl < 20 || ihl > n) return false;
        int offset = ((p[6] & 0x1F) << 8) | p[7];
        bool more = p[6] & 0x20;
        uint32_t id = uint32_t(p[4]) << 8 | p[5] | uint32_t(p[9]) << 16;
        keyOf(key, p + 12, p + 16, 4, id);
        if (offset) return recalled(key);
        bool pass = check(p, n, ihl, p[9]) != 0;
        if (more) remember(key, pass);
        return pass;
    }
    if (n < 40) return false;
    int next = p[6], at = 40;
    bool fragment = false;
    for (;;) {
        if (next == kHopByHop || next == kRouting || next == kDestOpts) {
            if (at + 8 > n) return false;
            int length = (p[at + 1] + 1) * 8;
            next = p[at];
            at += length;
        } else if (next == kAuth) {
            if (at + 8 > n) return false;
            int length = (p[at + 1] + 2) * 4;
            next = p[at];
            at += length;
        } else if (next == kFragment) {
            if (at + 8 > n) return false;
            int offset = (p[at + 2] << 5) | (p[at + 3] >> 3);
            uint32_t id;
            std::memcpy(&id, p + at + 4, 4);
            keyOf(key, p + 8, p + 24, 16, id);
            if (offset) return recalled(key);
            fragment = (p[at + 3] & 1) != 0;
            next = p[at];
            at += 8;
        } else {
            break;
        }
        if (at > n) return false;
    }
    bool pass = check(p, n, at, next) != 0;
    if (fragment) remember(key, pass);
    return pass;
}

bool firewallFrame(M_BLK_ID chain, int point) {
    if (!zjFirewallEnabled.load(std::memory_order_relaxed) || !firewallRoutine(point)) return true;
    // A frame in one buffer is checked where it lies.
    if (chain && !chain->m_next && chain->m_len > kEther)
        return firewallPacket(point, reinterpret_cast<const uint8_t*>(chain->m_data) + kEther,
                              chain->m_len - kEther);
    uint8_t buf[kMaxPacket];
    int n = 0;
    for (M_BLK_ID m = chain; m && n < kMaxPacket; m = m->m_next) {
        int take = m->m_len < kMaxPacket - n ? m->m_len : kMaxPacket - n;
        if (take > 0) std::memcpy(buf + n, m->m_data, size_t(take));
        n += take > 0 ? take : 0;
    }
    return n > kEther && firewallPacket(point, buf + kEther, n - kEther);
}

}  // namespace mux

extern "C" int muxFirewallCheck(int point, const uint8_t* packet, int length) {
    if (!zjFirewallEnabled.load(std::memory_order_relaxed)) return 1;
    return packet && mux::firewallPacket(point, packet, length) ? 1 : 0;
}
