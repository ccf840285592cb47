// crc: the running checksum over everything a descriptor yields.
#include "platform/checksum/checksum.h"
#include "platform/io/io.h"

namespace {

constexpr int kBlockBytes = 1024;

}  // namespace

extern "C" int crc(int fd, CrcState* state) {
    if (!state) return -1;
    uint8_t block[kBlockBytes];
    for (;;) {
        int got = vx::read(fd, block, sizeof block);
        if (got < 0) return -1;
        if (got == 0) return 0;
        crcbuf(block, uint32_t(got), state);
    }
}
