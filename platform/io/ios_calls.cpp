// The descriptor calls of the firmware.
#include <cerrno>
#include <cstdio>

#include "platform/ezj/ezj.h"
#include "platform/io/io_private.h"
#include "stack/fd/fd.h"
#include "stack/sockets/sockets.h"

namespace {

constexpr int kEnoent = 2;
constexpr int kEbadf = 9;
constexpr int kEinval = 22;
constexpr int kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2;

int badFd() {
    errno = kEbadf;
    return -1;
}

// Resolves a path and runs the driver's open or create on a fresh descriptor.
int openPath(const char* path, int flags, int mode, bool create) {
    ios::DeviceRef dev;
    const char* rest = nullptr;
    if (!ios::findDevice(path, &rest, &dev)) {
        errno = kEnoent;
        return -1;
    }
    int fd = ios::reserveFd(path, dev.drvNum);
    if (fd < 0) return -1;
    intptr_t value = create ? ios::driverFuncs.create(dev.entryHeader, rest, mode)
                            : ios::driverFuncs.open(dev.entryHeader, rest, flags, mode);
    if (value == -1 || value == 0) {
        int e = errno;
        ios::releaseFd(fd);
        errno = e;
        return -1;
    }
    sel::signalOpen(fd);
    ios::attachFd(fd, value);
    return fd;
}

int deviceIoctl(int fd, int command, intptr_t argument) {
    ios::FdHold hold(fd);
    if (hold.ref().kind != vx::FdKind::Device) return badFd();
    return ios::driverFuncs.ioctl(hold.ref().value, command, argument);
}

int removePath(const char* path) {
    ios::DeviceRef dev;
    const char* rest = nullptr;
    if (!ios::findDevice(path, &rest, &dev)) {
        errno = kEnoent;
        return -1;
    }
    return ios::driverFuncs.remove(dev.entryHeader, rest);
}

}  // namespace

namespace ios {

int closeDevice(int fd, const FdRef& r) {
    int rc = driverFuncs.close(r.value);
    int e = errno;
    releaseFd(fd);
    errno = e;
    return rc;
}

FdHold::~FdHold() {
    FdRef closing;
    if (ref_.kind == vx::FdKind::Device && unholdFd(fd_, &closing)) {
        const int saved = errno;   // the call's own errno is what its caller reads
        closeDevice(fd_, closing);
        errno = saved;
    }
}

}  // namespace ios

namespace vx {

int open(const char* name, int flags, int mode) { return openPath(name, flags, mode, false); }
int creat(const char* name, int mode) { return openPath(name, O_CREAT_FW | O_TRUNC_FW, mode, true); }

int close(int fd) {
    // The host's own standard streams are never the firmware's to close.
    if (ios::isStdFd(fd) && ios::lookupFd(fd).kind == FdKind::None) return badFd();
    // The stack takes its sockets out of its own table first (a family's socket may be a
    // device descriptor, closed below when the family closes it).
    if (isSocket(fd)) return socketClose(fd);
    bool deferred = false;
    ios::FdRef r = ios::takeFd(fd, &deferred);
    if (r.kind == FdKind::None) return badFd();
    if (r.kind == FdKind::Native) {
        ios::releaseFd(fd);
        return fdio::nativeClose(fd);
    }
    // No wake-up reaches the number once it is given back.
    sel::signalClose(fd);
    // Another task is still inside the driver on this open: it closes it when it leaves.
    if (deferred) return 0;
    return ios::closeDevice(fd, r);
}

int read(int fd, void* buffer, size_t count) {
    ios::FdRef r = ios::lookupFd(fd);
    if (r.kind == FdKind::Native || (r.kind == FdKind::None && isSocket(fd)))
        return int(fdio::nativeRead(fd, buffer, count));
    if (r.kind == FdKind::None && ios::isStdFd(fd)) return ios::stdRead(fd, buffer, count);
    if (r.kind != FdKind::Device) return badFd();
    ios::FdHold hold(fd);
    if (hold.ref().kind != FdKind::Device) return badFd();
    return ios::driverFuncs.read(hold.ref().value, static_cast<char*>(buffer), int(count));
}

int write(int fd, const void* buffer, size_t count) {
    ios::FdRef r = ios::lookupFd(fd);
    if (r.kind == FdKind::Native || (r.kind == FdKind::None && isSocket(fd)))
        return int(fdio::nativeWrite(fd, buffer, count));
    if (r.kind == FdKind::None && ios::isStdFd(fd)) return ios::stdWrite(fd, buffer, count);
    if (r.kind != FdKind::Device) return badFd();
    ios::FdHold hold(fd);
    if (hold.ref().kind != FdKind::Device) return badFd();
    return ios::driverFuncs.write(hold.ref().value, static_cast<const char*>(buffer), int(count));
}

int ioctl(int fd, int command, intptr_t argument) {
    ios::FdRef r = ios::lookupFd(fd);
    // Select calls on a device stay with the device, also where a socket family of the stack
    // made it: they come by the thousand and asking the stack costs a system call.
    bool select = command == FIOSELECT || command == FIOUNSELECT;
    if (r.kind == FdKind::Device && select) return deviceIoctl(fd, command, argument);
    if (r.kind == FdKind::None && ios::isStdFd(fd)) return ios::stdIoctl(fd, command, argument);
    if (isSocket(fd)) return socketIoctl(fd, command, argument);
    if (r.kind == FdKind::Native) return fdio::nativeIoctl(fd, command, argument);
    if (r.kind != FdKind::Device) return badFd();
    return deviceIoctl(fd, command, argument);
}

long lseek(int fd, long offset, int whence) {
    int where = 0;
    switch (whence) {
        case kSeekSet: break;
        case kSeekCur:
            if (ioctl(fd, FIOWHERE, reinterpret_cast<intptr_t>(&where)) != 0) return -1;
            break;
        case kSeekEnd: {
            int available = 0;
            if (ioctl(fd, FIOWHERE, reinterpret_cast<intptr_t>(&where)) != 0) return -1;
            if (ioctl(fd, FIONREAD, reinterpret_cast<intptr_t>(&available)) != 0) return -1;
            where += available;
            break;
        }
        default: errno = kEinval; return -1;
    }
    long target = where + offset;
    if (ioctl(fd, FIOSEEK, static_cast<intptr_t>(target)) != 0) return -1;
    return target;
}

int remove(const char* path) { return removePath(path); }
int unlink(const char* path) { return removePath(path); }

// Stops at the first short write: going on would drop and reorder the stream's bytes.
int writev(int fd, const iovec* vectors, int count) {
    int total = 0;
    for (int i = 0; i < count; ++i) {
        int n = write(fd, vectors[i].iov_base, vectors[i].iov_len);
        if (n < 0) return total ? total : -1;
        total += n;
        if (size_t(n) < vectors[i].iov_len) break;
    }
    return total;
}

FdKind iosFdKind(int fd) { return ios::lookupFd(fd).kind; }

char* getenv(const char* name) {
    kkprintf("getenv: Not supported, attempt to lookup %s\n", name ? name : "");
    return nullptr;
}

}  // namespace vx

extern "C" {

DEV_HDR* iosDevFind(const char* path, const char** rest) {
    ios::DeviceRef dev;
    if (!ios::findDevice(path, rest, &dev)) return nullptr;
    return dev.publicHeader;
}

void iosDevDelete(DEV_HDR* device) {
    ios::DeviceRef dev;
    if (ios::deviceOfHeader(device, &dev)) delete dev.device;
}

intptr_t iosFdValue(int fd) {
    ios::FdRef r = ios::lookupFd(fd);
    if (r.kind == vx::FdKind::Native) return r.value;
    VxwDeviceContext* ctx = VxwDriver::mapFd(fd);
    if (!ctx) return badFd();
    if (auto* classic = dynamic_cast<VxwIosDeviceContext*>(ctx)) return classic->devCtxGet();
    return reinterpret_cast<intptr_t>(ctx);
}

int iosFdNew(DEV_HDR* device, const char* name, intptr_t value) {
    if (!device) return ios::recordNative(int(value), name);
    ios::DeviceRef dev;
    if (!ios::deviceOfHeader(device, &dev)) return badFd();
    int fd = ios::reserveFd(name, dev.drvNum);
    if (fd < 0) return -1;
    VxwDeviceContext* ctx = new VxwIosDeviceContext(dev.device, value);
    sel::signalOpen(fd);
    ios::attachFd(fd, reinterpret_cast<intptr_t>(&ctx->entry));
    return fd;
}

void iosFdShow(void) { ios::showFds(); }

int iosFdFree(int) {
    kkprintf("iosFdFree not supported\n");
    return -1;
}

int iosFdSet(int, DEV_HDR*, const char*, intptr_t) {
    kkprintf("iosFdSet not supported\n");
    return -1;
}

int vxwDriverSelect(int fd, SEL_WAKEUP_NODE* node) {
    return vx::ioctl(fd, FIOSELECT, reinterpret_cast<intptr_t>(node));
}

int vxwDriverUnSelect(int fd, SEL_WAKEUP_NODE* node) {
    return vx::ioctl(fd, FIOUNSELECT, reinterpret_cast<intptr_t>(node));
}

}  // extern "C"
