// The messages of the SSL client proxy and the route validation, and the address checks both
// make. Private to security/proxy and its tests.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "stack/sockets/sockets.h"

namespace sproxy {

constexpr uint32_t kMaxValueBytes = 21251;
constexpr size_t kHeaderBytes = 5;

struct Message {
    uint8_t type = 0;
    std::vector<uint8_t> value;
};

// Assembles messages (type, 4-byte big-endian length, value) from the bytes of a stream: a
// message may come split over reads, or several in one.
class Reader {
public:
    enum Result { kMessage, kNeedMore, kTooLong };
    void feed(const uint8_t* data, size_t length) { held_.insert(held_.end(), data, data + length); }
    // The next complete message; kTooLong drops everything held (the stream cannot be
    // followed any more).
    Result next(Message* out);
    size_t held() const { return held_.size(); }
    void clear() { held_.clear(); }

private:
    std::vector<uint8_t> held_;
};

// pell_inet_verify_addr: a numeric address of at most 64 characters, optionally "/" and a
// prefix of at most 3 digits (at most 32 for IPv4, 128 for IPv6), naming exactly one address.
bool verifyAddress(const std::string& text, vx::sockaddr_storage* out);

// What validIp checks of the card's own addresses.
struct OwnAddresses {
    uint32_t ipv4 = 0;                     // network order
    std::vector<std::array<uint8_t, 16>> ipv6;
};
// validIp: not a broadcast, unspecified, multicast or loopback (IPv6) address, nor the card's.
bool validAddress(const vx::sockaddr_storage& a, const OwnAddresses& own);

// The decimal text of a port (1 to 65535) or a positive time: false when it is none.
bool parseDecimal(const std::vector<uint8_t>& value, uint64_t max, uint64_t* out);

}  // namespace sproxy
