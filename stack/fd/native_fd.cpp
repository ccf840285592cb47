// The Linux side of firmware descriptors.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>

#include "host/kernel/host_api.h"
#include "stack/fd/fd.h"

namespace fdio {
namespace {

// The firmware's numbers of the descriptor ioctls it may pass to a native descriptor.
constexpr int kFioNRead = 1;
constexpr int kFioNbio = 16;
constexpr int kNotSupported = 35;

// The one way out for failed Linux calls: it stores the firmware's number in errno and returns -1,
// so callers can write "return fail(errno)".
int fail(int linuxErrno) {
    errno = errnoFromLinux(linuxErrno);
    return -1;
}

}  // namespace

int errnoFromLinux(int e) {
    // Numbers 1 to 34 agree; past them the two numberings part.
    switch (e) {
        // The exception below 35: Linux's 11 would pass the default unchanged, so it needs its own
        // case.
        case EAGAIN: return 70;          // would block
        case EINPROGRESS: return 68;
        case EALREADY: return 69;
        case ENOTSOCK: return 50;
        case EDESTADDRREQ: return 40;
        case EMSGSIZE: return 36;
        case EPROTOTYPE: return 41;
        case ENOPROTOOPT: return 42;
        case EPROTONOSUPPORT: return 43;
        case EOPNOTSUPP: return 45;
        case EAFNOSUPPORT: return 47;
        case EADDRINUSE: return 48;
        case EADDRNOTAVAIL: return 49;
        case ENETDOWN: return 51;
        case ENETUNREACH: return 52;
        case ECONNABORTED: return 53;
        case ECONNRESET: return 54;
        case ENOBUFS: return 55;
        case EISCONN: return 56;
        case ENOTCONN: return 57;
        case ESHUTDOWN: return 58;
        case ETIMEDOUT: return 60;
        case ECONNREFUSED: return 61;
        case EHOSTDOWN: return 64;
        case EHOSTUNREACH: return 65;
        case ENAMETOOLONG: return 26;
        case ENOTEMPTY: return 15;
        case ENOSYS: return 71;
        // Unlisted numbers from 35 up would mean something else to the firmware. ELOOP, 40 on
        // Linux, would read as the firmware's EDESTADDRREQ, so it becomes 5.
        default: return e < 35 ? e : 5;  // anything else is reported as an I/O error
    }
}

int eventOpen() {
    // The counter starts at 0, so the descriptor is not readable until the first eventSignal.
    // Being non-blocking, it also lets eventDrain return at once when nothing was signalled.
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? fail(errno) : fd;
}

void eventSignal(int fd) {
    uint64_t one = 1;
    // A full counter (never reached) or a closed descriptor leaves nothing to do.
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void eventDrain(int fd) {
    uint64_t value;
    // One read returns the counter and sets it to 0, so a single drain clears any number of
    // earlier signals.
    [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
}

int nativeClose(int fd) { return ::close(fd) == 0 ? 0 : fail(errno); }

long nativeRead(int fd, void* buffer, size_t count) {
    uint32_t token = host_block_begin();
    ssize_t n = ::read(fd, buffer, count);
    // Saved before host_block_end, which may itself change errno. nativeWrite and poll keep the
    // same order.
    int e = errno;
    host_block_end(token);
    return n < 0 ? fail(e) : long(n);
}

long nativeWrite(int fd, const void* buffer, size_t count) {
    uint32_t token = host_block_begin();
    ssize_t n = ::write(fd, buffer, count);
    int e = errno;
    host_block_end(token);
    return n < 0 ? fail(e) : long(n);
}

int nativeIoctl(int fd, int command, intptr_t argument) {
    if (command == kFioNbio) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) return fail(errno);
        // The argument is a pointer to an int: nonzero there switches non-blocking mode on, zero
        // or a null pointer switches it off. The other status flags are kept, as F_SETFL replaces
        // the whole set.
        flags = argument && *reinterpret_cast<int*>(argument) ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
        return fcntl(fd, F_SETFL, flags) == 0 ? 0 : fail(errno);
    }
    if (command == kFioNRead) {
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) != 0) return fail(errno);
        if (argument) *reinterpret_cast<int*>(argument) = n;
        return 0;
    }
    errno = kNotSupported;
    return -1;
}

bool nativeIsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int poll(PollItem* items, size_t count, int timeoutMs) {
    // PollItem is handed to Linux in place, without copying, so its size and bits must match
    // pollfd. The checks do not cover the order of the members, which must stay fd, events,
    // revents.
    static_assert(sizeof(PollItem) == sizeof(pollfd));
    static_assert(kIn == POLLIN && kPri == POLLPRI && kOut == POLLOUT && kErr == POLLERR &&
                  kHup == POLLHUP && kNval == POLLNVAL);
    auto* fds = reinterpret_cast<pollfd*>(items);
    uint32_t token = host_block_begin();
    // Linux writes revents straight into the caller's items. The leading :: is needed, as a plain
    // poll would name this function.
    int n = ::poll(fds, nfds_t(count), timeoutMs);
    int e = errno;
    host_block_end(token);
    return n < 0 ? fail(e) : n;
}

}  // namespace fdio
