// The proxy's message framing and its address checks.
#include "security/proxy/proxy_msg.h"

#include <cstring>

namespace sproxy {

Reader::Result Reader::next(Message* out) {
    if (held_.size() < kHeaderBytes) return kNeedMore;
    const uint32_t length = uint32_t(held_[1]) << 24 | uint32_t(held_[2]) << 16 | uint32_t(held_[3]) << 8 | held_[4];
    if (length > kMaxValueBytes) {
        held_.clear();
        return kTooLong;
    }
    if (held_.size() < kHeaderBytes + length) return kNeedMore;
    out->type = held_[0];
    out->value.assign(held_.begin() + kHeaderBytes, held_.begin() + kHeaderBytes + length);
    held_.erase(held_.begin(), held_.begin() + kHeaderBytes + length);
    return kMessage;
}

bool verifyAddress(const std::string& text, vx::sockaddr_storage* out) {
    if (text.empty() || text.size() > 64) return false;
    std::string address = text;
    int prefix = -1;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        prefix = std::stoi(digits);
        address = text.substr(0, slash);
    }
    std::memset(out, 0, sizeof *out);
    auto* v4 = reinterpret_cast<vx::sockaddr_in*>(out);
    auto* v6 = reinterpret_cast<vx::sockaddr_in6*>(out);
    if (vx::inet_pton(vx::AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        if (prefix > 32) return false;
        v4->sin_len = sizeof *v4;
        v4->sin_family = vx::AF_INET;
        return true;
    }
    if (vx::inet_pton(vx::AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        if (prefix > 128) return false;
        v6->sin6_len = sizeof *v6;
        v6->sin6_family = vx::AF_INET6;
        return true;
    }
    return false;
}

bool validAddress(const vx::sockaddr_storage& a, const OwnAddresses& own) {
    if (a.ss_family == vx::AF_INET) {
        const uint32_t n = reinterpret_cast<const vx::sockaddr_in&>(a).sin_addr.s_addr;
        const uint32_t h = vx::ntohl(n);
        return h != 0 && h != 0xFFFFFFFFu && n != own.ipv4 && (h >> 28) != 0xE;
    }
    if (a.ss_family != vx::AF_INET6) return false;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const vx::sockaddr_in6&>(a).sin6_addr);
    static const uint8_t kZero[16] = {};
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(b, kZero, 16) == 0 || std::memcmp(b, kLoopback, 16) == 0 || b[0] == 0xFF) return false;
    for (const auto& mine : own.ipv6)
        if (std::memcmp(b, mine.data(), 16) == 0) return false;
    return true;
}

bool parseDecimal(const std::vector<uint8_t>& value, uint64_t max, uint64_t* out) {
    if (value.empty() || value.size() > 20) return false;
    uint64_t n = 0;
    for (uint8_t c : value) {
        if (c == 0) break;   // a terminator sent with the text
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        if (n > max) return false;
    }
    if (n == 0) return false;
    *out = n;
    return true;
}

}  // namespace sproxy
