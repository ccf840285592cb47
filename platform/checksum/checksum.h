// The running 32-bit checksum that the stored checksums of language packs, the secure store
// and downloaded images are made with.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <array>
#include <cstdint>

// The reflected CRC-32 table of polynomial 0xEDB88320 with entry 0 replaced by 0x7FFFFFFF.
extern const std::array<uint32_t, 256> crctab;

extern "C" {

// One running checksum. The step counter stands in for a zero table index; it is the caller's,
// so concurrent checksums do not disturb one another. A zeroed state starts a new checksum.
struct CrcState {
    uint32_t checksum;
    uint32_t total;   // bytes summed so far
    uint32_t step;    // 0..255
};

// Adds length bytes to the checksum: 0, or 1 for a length of 0 (the state is left as it is),
// or -1 for a null state or buffer. A checksum and total both 0 restart the step counter.
int crcbuf(const void* buffer, uint32_t length, CrcState* state);
// Adds what the descriptor yields up to its end, read in blocks: 0, or -1 when a read fails
// (errno from the read).
int crc(int fd, CrcState* state);

}  // extern "C"
