// The per-address wait between wrong administrator passwords (see login_throttle.h).
#include "security/login_throttle.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace security {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPeers = 64;
constexpr int kPasswordField = 32;   // longer than any stored password
constexpr std::chrono::milliseconds kFirstWait{1000}, kLongestWait{32000};
// A run of wrong passwords is forgotten this long after its wait ended.
constexpr std::chrono::minutes kForget{15};

struct Peer {
    bool used = false;
    uint8_t family = 0;
    uint8_t address[16] = {};
    uint32_t failures = 0;
    Clock::time_point next{};   // when the next password may be compared
};

std::mutex g_lock;
Peer g_peers[kPeers];

std::chrono::milliseconds waitAfter(uint32_t failures) {
    if (failures == 0) return std::chrono::milliseconds(0);
    const uint32_t shift = failures - 1 < 6 ? failures - 1 : 6;
    const auto wait = kFirstWait * (1 << shift);
    return wait < kLongestWait ? wait : kLongestWait;
}

// The address bytes of a peer; an IPv4-mapped IPv6 address counts as its IPv4 address.
void addressOf(const vx::sockaddr_storage& peer, uint8_t* family, uint8_t* out) {
    std::memset(out, 0, 16);
    *family = peer.ss_family;
    if (peer.ss_family == vx::AF_INET) {
        vx::sockaddr_in in;
        std::memcpy(&in, &peer, sizeof in);
        std::memcpy(out, &in.sin_addr, 4);
    } else if (peer.ss_family == vx::AF_INET6) {
        vx::sockaddr_in6 in6;
        std::memcpy(&in6, &peer, sizeof in6);
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(in6.sin6_addr.s6_addr, mapped, 12) == 0) {
            *family = vx::AF_INET;
            std::memcpy(out, in6.sin6_addr.s6_addr + 12, 4);
        } else {
            std::memcpy(out, in6.sin6_addr.s6_addr, 16);
        }
    }
}

// Under the lock: the peer's record, or a fresh one in the place of the longest idle.
Peer& recordOf(const vx::sockaddr_storage& peer, Clock::time_point now) {
    uint8_t family = 0, address[16];
    addressOf(peer, &family, address);
    Peer* free = nullptr;
    for (Peer& p : g_peers) {
        if (p.used && now > p.next + kForget) p = Peer{};
        if (p.used && p.family == family && std::memcmp(p.address, address, 16) == 0) return p;
        if (!free || (free->used && (!p.used || p.next < free->next))) free = &p;
    }
    *free = Peer{};
    free->used = true;
    free->family = family;
    std::memcpy(free->address, address, 16);
    return *free;
}

bool samePassword(const char* given, const char* stored) {
    char a[kPasswordField] = {}, b[kPasswordField] = {};
    const size_t n = std::strlen(given), m = std::strlen(stored);
    std::memcpy(a, given, n < kPasswordField ? n : kPasswordField - 1);
    std::memcpy(b, stored, m < kPasswordField ? m : kPasswordField - 1);
    const bool same = CRYPTO_memcmp(a, b, kPasswordField) == 0 && n < kPasswordField && m < kPasswordField;
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(b, sizeof b);
    return same;
}

}  // namespace

Login loginCheck(const vx::sockaddr_storage& peer, const char* given, const char* stored) {
    std::lock_guard<std::mutex> lk(g_lock);
    const Clock::time_point now = Clock::now();
    Peer& p = recordOf(peer, now);
    if (now < p.next) return Login::kTooSoon;
    // The wait of a wrong password is set before the comparison ends, so that two logins of
    // one address at once do not both get compared.
    if (samePassword(given ? given : "", stored ? stored : "")) {
        p = Peer{};
        return Login::kAccepted;
    }
    ++p.failures;
    p.next = now + waitAfter(p.failures);
    return Login::kRefused;
}

bool loginCheckWaiting(const vx::sockaddr_storage& peer, const char* given, const char* stored) {
    // Each round waits out the peer's wait; another session of the same address may take the
    // turn first, so the rounds are bounded.
    for (int round = 0; round < 8; ++round) {
        const Login r = loginCheck(peer, given, stored);
        if (r != Login::kTooSoon) return r == Login::kAccepted;
        std::this_thread::sleep_for(std::chrono::milliseconds(loginWaitMs(peer) + 1));
    }
    return false;
}

uint32_t loginWaitMs(const vx::sockaddr_storage& peer) {
    std::lock_guard<std::mutex> lk(g_lock);
    const Clock::time_point now = Clock::now();
    const Peer& p = recordOf(peer, now);
    if (now >= p.next) return 0;
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(p.next - now).count());
}

void loginThrottleClear() {
    std::lock_guard<std::mutex> lk(g_lock);
    for (Peer& p : g_peers) p = Peer{};
}

}  // namespace security
