// The Internet checksum's ones' complement sums, for the MUX's frame work. Private to
// stack/mux.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mux {

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The sum of n bytes as big-endian words (an odd last byte as the high half) added to sum.
inline uint32_t addWords(const uint8_t* p, size_t n, uint32_t sum) {
    for (; n >= 2; p += 2, n -= 2) sum += be16(p);
    if (n) sum += uint32_t(p[0]) << 8;
    return sum;
}

inline uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

}  // namespace mux
