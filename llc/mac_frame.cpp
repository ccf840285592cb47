// The link header of a frame for the raw MAC sockets.
#include "llc/mac_frame.h"

#include <cstring>

namespace llc {

namespace {
constexpr int kFamily = 42, kAddrBytes = 16;
constexpr size_t kEther = 14, kLlc = 17, kSnap = 22;
constexpr int kMaxLength = 1500;
constexpr uint8_t kSapSnap = 0xAA;
}  // namespace

bool macParseFrame(const uint8_t* f, size_t n, MacRx* rx) {
    if (n < kEther) return false;
    *rx = MacRx{};
    rx->from[0] = kAddrBytes;
    rx->from[1] = kFamily;
    std::memcpy(rx->from + 2, f + 6, 6);
    const int field = f[12] << 8 | f[13];
    rx->header = kEther;
    rx->end = n;
    if (field > kMaxLength) {
        rx->from[8] = f[12];
        rx->from[9] = f[13];
        return true;
    }
    // 802.3: a frame shorter than its length is left alone, a longer one is cut to it.
    if (n - kEther < size_t(field) || size_t(field) < kLlc - kEther) return false;
    rx->end = kEther + size_t(field);
    rx->from[10] = f[15];
    rx->header = kLlc;
    if (f[14] == kSapSnap && rx->end >= kSnap) {
        rx->from[8] = f[20];
        rx->from[9] = f[21];
        rx->header = kSnap;
    }
    return true;
}

bool macPeerTakes(const uint8_t* peer, const MacRx& rx) {
    static const uint8_t zero[6] = {};
    if (std::memcmp(peer + 2, zero, 6) != 0 && std::memcmp(peer + 2, rx.from + 2, 6) != 0) return false;
    return !peer[10] || peer[10] == rx.from[10];
}

}  // namespace llc
