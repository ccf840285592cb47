// The device table, the descriptor table and the driver table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/ezj/ezj.h"
#include "platform/io/io_private.h"
#include "stack/fd/fd.h"

namespace ios {
namespace {

// Holds three fixed-size tables, each behind its own mutex: devices newest first, descriptors
// indexed by their number, classic drivers indexed by driver number. A device descriptor is made
// by reserveFd and goes live with attachFd; holdFd and unholdFd bracket a driver call on it, and
// takeFd followed by releaseFd ends it. A descriptor that already exists natively enters through
// recordNative instead. Lookups copy their result out under the lock, so callers go on without
// holding it and without a pointer into a table.
constexpr int kEbadf = 9;
constexpr int kEmfile = 24;
constexpr int kNativeDrvNum = 1;   // classic drivers are numbered after the class driver

// Allocated by addDevice and freed by removeDevice. The name is a copy, cut to IOS_NAME_MAX, and
// findDevice matches against this copy.
struct DeviceElem {
    DeviceRef ref;
    char name[IOS_NAME_MAX + 1];
};

// An element is free while kind is None, reserved while kind is set but attached is false, and
// live once attached is true. Lookups answer only for live elements.
struct FdElem {
    vx::FdKind kind = vx::FdKind::None;
    bool attached = false;
    intptr_t value = 0;
    int drvNum = 0;
    int users = 0;              // calls in the driver on this descriptor right now
    bool closePending = false;  // closed while in use: the last user closes it
    char path[IOS_NAME_MAX + 1] = {};
};

std::mutex g_devLock;
// Most recently added first, as path resolution wants them.
DeviceElem* g_devices[IOS_MAX_DEVICES];
int g_deviceCount = 0;

std::mutex g_fdLock;
FdElem g_fds[vx::kFdSetSize];
// Counts the elements whose kind is not None, so a reserved descriptor that is not attached yet
// already uses up room.
int g_openCount = 0;

std::mutex g_drvLock;
DriverFuncs g_classic[IOS_MAX_DRIVERS];
bool g_classicUsed[IOS_MAX_DRIVERS];

// A null name becomes the empty string, and a name longer than IOS_NAME_MAX is cut but still
// terminated.
void copyName(char* to, const char* from) {
    snprintf(to, IOS_NAME_MAX + 1, "%s", from ? from : "");
}

// The caller must hold g_devLock. The index is good only until that lock is released, because
// adding or removing a device shifts the others.
int indexOf(const VxwDevice* device) {
    for (int i = 0; i < g_deviceCount; ++i)
        if (g_devices[i]->ref.device == device) return i;
    return -1;
}

}  // namespace

// Filled by iosDrvInstall while vxwDriverIsIniting is set; installs made at other times go to the
// classic table.
DriverFuncs driverFuncs{};
bool vxwDriverIsIniting = false;

int nativeDrvNum() { return kNativeDrvNum; }

int addDevice(VxwDevice* device, DEV_HDR* entryHeader, int drvNum) {
    std::lock_guard<std::mutex> lk(g_devLock);
    if (g_deviceCount >= IOS_MAX_DEVICES) {
        kkprintf("vxwIfaceAddDevice: deviceName(%s), out of free Contexts!\n", device->name());
        return -1;
    }
    auto* e = new DeviceElem;
    // Both headers start out the same. setPublicHeader may later replace the public one, while the
    // entry header stays as it is.
    e->ref = DeviceRef{device, entryHeader, entryHeader, drvNum};
    copyName(e->name, device->name());
    // Frees slot 0 for the newest device: with 3 devices, slots 0 to 2 move to 1 to 3. The limit
    // check above guarantees that the last slot exists.
    memmove(&g_devices[1], &g_devices[0], sizeof(g_devices[0]) * size_t(g_deviceCount));
    g_devices[0] = e;
    ++g_deviceCount;
    return 0;
}

// Also takes over the driver number from the new header. A device that is not in the table is
// ignored.
void setPublicHeader(VxwDevice* device, DEV_HDR* header) {
    std::lock_guard<std::mutex> lk(g_devLock);
    int i = indexOf(device);
    if (i >= 0) {
        g_devices[i]->ref.publicHeader = header;
        g_devices[i]->ref.drvNum = int(header->drvNum);
    }
}

void removeDevice(VxwDevice* device) {
    std::lock_guard<std::mutex> lk(g_devLock);
    int i = indexOf(device);
    if (i < 0) return;
    delete g_devices[i];
    // Closes the gap and keeps the order: removing index 1 of 4 moves the two pointers behind it
    // down by one.
    memmove(&g_devices[i], &g_devices[i + 1], sizeof(g_devices[0]) * size_t(g_deviceCount - i - 1));
    --g_deviceCount;
}

// A plain prefix test in table order, so the newest match wins even if an older name is longer. No
// separator is required after the name: "/tdev/hlio/x.0" on device "/tdev/hlio/x" leaves ".0". The
// rest points into the caller's path and lives only as long as it does.
bool findDevice(const char* path, const char** rest, DeviceRef* out) {
    if (!path) return false;
    std::lock_guard<std::mutex> lk(g_devLock);
    for (int i = 0; i < g_deviceCount; ++i) {
        size_t n = strlen(g_devices[i]->name);
        if (strncmp(path, g_devices[i]->name, n) != 0) continue;
        if (rest) *rest = path + n;
        *out = g_devices[i]->ref;
        return true;
    }
    return false;
}

// Accepts either header, so a device is still found by its entry header after setPublicHeader gave
// it another public one.
bool deviceOfHeader(const DEV_HDR* header, DeviceRef* out) {
    std::lock_guard<std::mutex> lk(g_devLock);
    for (int i = 0; i < g_deviceCount; ++i) {
        const DeviceRef& r = g_devices[i]->ref;
        if (r.publicHeader != header && r.entryHeader != header) continue;
        *out = r;
        return true;
    }
    return false;
}

// The number comes from a real descriptor, so it cannot collide with another one open in the
// process. Follow with attachFd, or with releaseFd if the driver refuses the open.
int reserveFd(const char* path, int drvNum) {
    int fd = fdio::eventOpen();
    std::lock_guard<std::mutex> lk(g_fdLock);
    if (fd < 0 || fd >= vx::kFdSetSize || g_openCount >= IOS_MAX_OPEN) {
        if (fd >= 0) fdio::nativeClose(fd);
        kkprintf("vxwIfaceOpen: out of free Contexts!\n");
        errno = kEmfile;
        return -1;
    }
    FdElem& e = g_fds[fd];
    // Wipes what an earlier use left. With attached false, holdFd and lookupFd return an empty
    // FdRef until the driver's value is there.
    e = FdElem{};
    e.kind = vx::FdKind::Device;
    e.drvNum = drvNum;
    copyName(e.path, path);
    ++g_openCount;
    return fd;
}

void attachFd(int fd, intptr_t value) {
    std::lock_guard<std::mutex> lk(g_fdLock);
    g_fds[fd].value = value;
    g_fds[fd].attached = true;
}

// Gives back the element and the open count; a free element leaves the count alone. Only a Device
// number is closed here, a Native one is left to the caller.
void releaseFd(int fd) {
    bool device;
    {
        std::lock_guard<std::mutex> lk(g_fdLock);
        device = g_fds[fd].kind == vx::FdKind::Device;
        if (g_fds[fd].kind != vx::FdKind::None) --g_openCount;
        g_fds[fd] = FdElem{};
    }
    // Closed only after the element is free: until then Linux cannot hand the number out.
    if (device) fdio::nativeClose(fd);
}

// Takes in a descriptor opened elsewhere, with its own number as the value. A negative number or
// an occupied element gives errno 9, no room gives 24.
int recordNative(int fd, const char* name) {
    std::lock_guard<std::mutex> lk(g_fdLock);
    if (fd < 0 || fd >= vx::kFdSetSize || g_openCount >= IOS_MAX_OPEN) {
        errno = fd < 0 ? kEbadf : kEmfile;
        return -1;
    }
    FdElem& e = g_fds[fd];
    if (e.kind != vx::FdKind::None) {
        errno = kEbadf;
        return -1;
    }
    e = FdElem{};
    e.kind = vx::FdKind::Native;
    e.attached = true;
    e.value = fd;
    copyName(e.path, name);
    ++g_openCount;
    return fd;
}

// Counts no user, so a close can go ahead right after it. Calls into the driver use holdFd
// instead.
FdRef lookupFd(int fd) {
    if (fd < 0 || fd >= vx::kFdSetSize) return {};
    std::lock_guard<std::mutex> lk(g_fdLock);
    const FdElem& e = g_fds[fd];
    if (!e.attached) return {};
    return FdRef{e.kind, e.value, e.drvNum};
}

// Clearing attached under the lock lets just one of two racing closers get the FdRef; the other
// finds nothing. When deferred is set, the driver's close is left to the last unholdFd.
FdRef takeFd(int fd, bool* deferred) {
    *deferred = false;
    if (fd < 0 || fd >= vx::kFdSetSize) return {};
    std::lock_guard<std::mutex> lk(g_fdLock);
    FdElem& e = g_fds[fd];
    if (!e.attached) return {};
    e.attached = false;   // still reserved: the number stays ours until releaseFd
    if (e.users > 0) {
        e.closePending = true;
        *deferred = true;
    }
    return FdRef{e.kind, e.value, e.drvNum};
}

// Only Device elements count users, so only a hold on one of those is to be paired with unholdFd.
FdRef holdFd(int fd) {
    if (fd < 0 || fd >= vx::kFdSetSize) return {};
    std::lock_guard<std::mutex> lk(g_fdLock);
    FdElem& e = g_fds[fd];
    if (!e.attached) return {};
    if (e.kind == vx::FdKind::Device) ++e.users;
    return FdRef{e.kind, e.value, e.drvNum};
}

// Returns true to the one caller that must finish a deferred close. With two users and a takeFd in
// between, the first call drops users to 1 and returns false, the second reaches 0 and gets the
// FdRef in closing.
bool unholdFd(int fd, FdRef* closing) {
    std::lock_guard<std::mutex> lk(g_fdLock);
    FdElem& e = g_fds[fd];
    if (--e.users > 0 || !e.closePending) return false;
    e.closePending = false;
    *closing = FdRef{e.kind, e.value, e.drvNum};
    return true;
}

// Numbers up to 1 are refused, since the class driver is not kept in this table.
bool classicDriver(int drvNum, DriverFuncs* out) {
    std::lock_guard<std::mutex> lk(g_drvLock);
    if (drvNum <= kNativeDrvNum || drvNum >= IOS_MAX_DRIVERS || !g_classicUsed[drvNum]) return false;
    *out = g_classic[drvNum];
    return true;
}

void showFds() {
    kkprintf("%3s %-30s %3s\n", "fd", "name", "drv");
    for (int fd = 0; fd < vx::kFdSetSize; ++fd) {
        FdElem e;
        {
            // Locked per element, so printing happens outside the lock. The listing is therefore
            // not one snapshot of the whole table.
            std::lock_guard<std::mutex> lk(g_fdLock);
            e = g_fds[fd];
        }
        if (e.kind == vx::FdKind::None) continue;
        kkprintf("%3d %-30s %3d %s %s %s\n", fd, e.path, e.drvNum, fd == 0 ? "stin" : "",
                 fd == 1 ? "stout" : "", fd == 2 ? "sterr" : "");
    }
}

}  // namespace ios

extern "C" {

// While vxwDriverIsIniting is set, the routines become driverFuncs under number 1. Otherwise they
// take the lowest free slot from 2 up, and that index is the driver number.
int iosDrvInstall(IosCreateFn create, IosRemoveFn remove, IosOpenFn open, IosCloseFn close,
                  IosReadFn read, IosWriteFn write, IosIoctlFn ioctl) {
    using namespace ios;
    DriverFuncs f{create, remove, open, close, read, write, ioctl};
    if (vxwDriverIsIniting) {
        driverFuncs = f;
        return kNativeDrvNum;
    }
    std::lock_guard<std::mutex> lk(g_drvLock);
    for (int n = kNativeDrvNum + 1; n < IOS_MAX_DRIVERS; ++n) {
        if (g_classicUsed[n]) continue;
        g_classicUsed[n] = true;
        g_classic[n] = f;
        return n;
    }
    errno = 0x00110001;   // driver table full
    return -1;
}

int iosDrvRemove(int, int) {
    kkprintf("iosDrvRemove not supported yet!\n");
    return -1;
}

int iosOpenCount(void) {
    std::lock_guard<std::mutex> lk(ios::g_fdLock);
    return ios::g_openCount;
}

}  // extern "C"
