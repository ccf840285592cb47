// Waiting: zkBlock over a handle's interest sets (classic) and zkSelect (Ng), and the
// descriptor control calls.
#include <cerrno>
#include <cstring>

#include "platform/io/io.h"
#include "services/zk/zk_private.h"

namespace {

constexpr int kErrBadDescriptor = 9;
constexpr int kErrInterrupted = 4;
constexpr int kErrInvalid = 22;
constexpr int kWordBits = 32;
constexpr int kWords = ZK_HANDLE_DESCRIPTORS / kWordBits;

void toFdSet(const uint32_t* words, vx::fd_set* out) {
    vx::fdZero(out);
    for (int w = 0; w < kWords; ++w) {
        // Clearing the lowest set bit each pass visits only the set descriptors: words[1] = 0x5
        // yields 32, then 34.
        for (uint32_t bits = words[w]; bits; bits &= bits - 1)
            vx::fdSet(w * kWordBits + __builtin_ctz(bits), out);
    }
}

// The result is limited to descriptors in interest. out must not be the same array as interest,
// because each out word is zeroed before the interest word is read.
void fromFdSet(const vx::fd_set* in, const uint32_t* interest, uint32_t* out) {
    for (int w = 0; w < kWords; ++w) {
        out[w] = 0;
        for (uint32_t bits = interest[w]; bits; bits &= bits - 1) {
            int bit = __builtin_ctz(bits);
            if (vx::fdIsSet(w * kWordBits + bit, in)) out[w] |= 1u << bit;
        }
    }
}

}  // namespace

extern "C" {

zkStatus_t zkBlock(zkHandle_t* handle, const zkTimeout_t* timeout) {
    if (!handle || handle->magic != ZK_HANDLE_MAGIC || handle->endMagic != ZK_HANDLE_END_MAGIC)
        return ZK_ST_FAILURE;
    // Until select succeeds, the result sets hold the whole interest, so after ZK_ST_FAILURE they
    // do not show readiness.
    memcpy(handle->readResult, handle->readInterest, sizeof handle->readResult);
    memcpy(handle->writeResult, handle->writeInterest, sizeof handle->writeResult);
    vx::fd_set readFds, writeFds;
    toFdSet(handle->readResult, &readFds);
    toFdSet(handle->writeResult, &writeFds);
    vx::timeval t{};
    if (timeout) {
        t.tv_sec = long(timeout->seconds);
        t.tv_usec = long(timeout->microseconds);
    }
    // The full width spares the handle from tracking its highest descriptor. A null timeout waits
    // without limit, while a zero record only polls.
    int n = vx::select(ZK_HANDLE_DESCRIPTORS, &readFds, &writeFds, nullptr, timeout ? &t : nullptr);
    if (n < 0) return ZK_ST_FAILURE;
    fromFdSet(&readFds, handle->readInterest, handle->readResult);
    fromFdSet(&writeFds, handle->writeInterest, handle->writeResult);
    return n == 0 ? ZK_ST_TIMEOUT : ZK_ST_OK;
}

int zkSelect(int width, vx::fd_set* readFds, vx::fd_set* writeFds, vx::fd_set* exceptFds,
             vx::timeval* timeout) {
    if (width < 0 || width > vx::kFdSetSize ||
        (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))) {
        errno = kErrInvalid;
        return -1;
    }
    int n = vx::select(width, readFds, writeFds, exceptFds, timeout);
    // errno is touched only on failure, so a ready count or a time-out of 0 leaves it as it was.
    if (n < 0 && errno != kErrBadDescriptor && errno != kErrInvalid) errno = kErrInterrupted;
    return n;
}

int zkIoctl(int fd, int command, intptr_t argument) {
    // Zero is refused along with negatives, in line with ZK_MIN_DESCRIPTOR being 1.
    if (fd <= 0) {
        errno = kErrBadDescriptor;
        return -1;
    }
    return vx::ioctl(fd, command, argument);
}

// No argument is looked at, so descriptor modes cannot be changed here; zkIoctl does pass its
// command on.
int zkFcntl(int, int, intptr_t) {
    errno = kErrInvalid;
    return -1;
}

}  // extern "C"
