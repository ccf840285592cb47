// Classic devices wrapped as class devices, the allocation map, and the routine-backed
// generic device of the standard descriptors.
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/io/io_private.h"

namespace {

// Lets drivers written as plain routine tables serve as VxwDevice objects. iosDevAdd wraps a
// classic header in a VxwIosDevice, built by a function registered for that name if there is one;
// calls then pass from the class driver through the wrapper to the routines found under the
// classic driver number. Each successful open or create stores the driver's own value in a new
// context, and close frees it. GenericIfaceDevice does the same job for three bare routines
// without a driver table.
constexpr int kNotSupported = 35;

std::mutex g_mapLock;
std::map<std::string, VxwIosAllocationFunc>& allocationMap() {
    // Built on first use and never destroyed, so the map is usable during static initialisation
    // and is still there while other static objects are torn down.
    static auto* m = new std::map<std::string, VxwIosAllocationFunc>;   // "Driver Allocation Map"
    return *m;
}

// The routines get no context, so opens of one such device are indistinguishable to them. A null
// routine falls back to the base method, which fails with errno 35.
class GenericIfaceDevice : public VxwDevice {
public:
    GenericIfaceDevice(const char* name, GenericReadFn r, GenericWriteFn w, GenericIoctlFn i)
        : VxwDevice(name), read_(r), write_(w), ioctl_(i) {}
    VxwDeviceContext* open(const char*, int, int) override { return new VxwDeviceContext(this); }
    int close(VxwDeviceContext* ctx) override {
        delete ctx;
        return 0;
    }
    int read(VxwDeviceContext* ctx, char* buffer, int length) override {
        return read_ ? read_(buffer, length) : VxwDevice::read(ctx, buffer, length);
    }
    int write(VxwDeviceContext* ctx, const char* buffer, int length) override {
        return write_ ? write_(buffer, length) : VxwDevice::write(ctx, buffer, length);
    }
    int ioctl(VxwDeviceContext* ctx, int command, intptr_t argument) override {
        return ioctl_ ? ioctl_(command, argument) : VxwDevice::ioctl(ctx, command, argument);
    }

private:
    GenericReadFn read_;
    GenericWriteFn write_;
    GenericIoctlFn ioctl_;
};

}  // namespace

VxwIosDevice::VxwIosDevice(DEV_HDR* classic, const char* name, int drvNum)
    : VxwDevice(name), classic_(classic), drvNum_(drvNum) {
    // The caller's header is changed in place and kept by pointer, so it must outlive the wrapper.
    // It carries the classic driver's number, while the wrapper's own context header carries that
    // of the class driver.
    classic_->drvNum = drvNum;
    classic_->name = this->name();
    ios::setPublicHeader(this, classic_);
}

namespace {
bool routines(int drvNum, ios::DriverFuncs* f) {
    // The table is looked up again on each call, not cached. The errno set below survives in open;
    // create, remove, read, write and ioctl replace it with 35.
    if (ios::classicDriver(drvNum, f)) return true;
    errno = 0x00110003;   // no such driver
    return false;
}
}  // namespace

intptr_t VxwIosDevice::create(const char* name, int mode) {
    ios::DriverFuncs f;
    if (!routines(drvNum_, &f) || !f.create) return VxwDevice::create(name, mode);
    intptr_t value = f.create(classic_, name, mode);
    // Here -1 alone means failure, so a driver value of 0 is a valid one. It becomes 0 because
    // drvCreate expects a null pointer on failure.
    if (value == -1) return 0;
    // The cast to the base class comes before the cast to an integer because drvCreate reads the
    // number back as a VxwDeviceContext pointer.
    return reinterpret_cast<intptr_t>(static_cast<VxwDeviceContext*>(new VxwIosDeviceContext(this, value)));
}

int VxwIosDevice::remove(const char* name) {
    ios::DriverFuncs f;
    if (!routines(drvNum_, &f) || !f.remove) return VxwDevice::remove(name);
    return f.remove(classic_, name);
}

VxwDeviceContext* VxwIosDevice::open(const char* name, int flags, int mode) {
    ios::DriverFuncs f;
    if (!routines(drvNum_, &f) || !f.open) return nullptr;
    intptr_t value = f.open(classic_, name, flags, mode);
    if (value == -1) return nullptr;
    return new VxwIosDeviceContext(this, value);
}

int VxwIosDevice::close(VxwDeviceContext* ctx) {
    ios::DriverFuncs f;
    // A driver without a close routine counts as success. The context is freed whatever the driver
    // returns, so it must not be used after a failed close either.
    int rc = routines(drvNum_, &f) && f.close ? f.close(ctx->devCtxGet()) : 0;
    delete ctx;
    return rc;
}

int VxwIosDevice::read(VxwDeviceContext* ctx, char* buffer, int length) {
    ios::DriverFuncs f;
    if (!routines(drvNum_, &f) || !f.read) return VxwDevice::read(ctx, buffer, length);
    return f.read(ctx->devCtxGet(), buffer, length);
}

int VxwIosDevice::write(VxwDeviceContext* ctx, const char* buffer, int length) {
    ios::DriverFuncs f;
    if (!routines(drvNum_, &f) || !f.write) return VxwDevice::write(ctx, buffer, length);
    return f.write(ctx->devCtxGet(), buffer, length);
}

int VxwIosDevice::ioctl(VxwDeviceContext* ctx, int command, intptr_t argument) {
    auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
    // The node is recorded before the driver sees the command, so a wake-up made during the
    // driver's ioctl already finds it armed. The command is still passed on afterwards.
    if (command == FIOSELECT && node) handleSelect(ctx, node);
    if (command == FIOUNSELECT && node) handleUnselect(ctx, node);
    ios::DriverFuncs f;
    if (!routines(drvNum_, &f) || !f.ioctl) {
        errno = kNotSupported;
        return -1;
    }
    return f.ioctl(ctx->devCtxGet(), command, argument);
}

extern "C" {

int RegisterVxwIosAllocationFunc(const char* name, VxwIosAllocationFunc func) {
    if (!name || !func) return -1;
    std::lock_guard<std::mutex> lk(g_mapLock);
    // A second registration under the same name replaces the first.
    allocationMap()[name] = func;
    return 0;
}

int iosDevAdd(DEV_HDR* device, const char* name, int drvNum) {
    if (!device || !name) return -1;
    VxwIosAllocationFunc make = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_mapLock);
        auto it = allocationMap().find(name);
        // The lock is released before the function is called, so that function may itself register
        // another one without deadlock.
        if (it != allocationMap().end()) make = it->second;
    }
    VxwIosDevice* wrapper = make ? make(device, name, drvNum) : new VxwIosDevice(device, name, drvNum);
    if (!wrapper) return -1;
    // On success no pointer is kept here; the wrapper lives on through its registration.
    if (!wrapper->registered()) {
        delete wrapper;
        return -1;
    }
    return 0;
}

int GenericIfaceDeviceInit(const char* name, GenericReadFn read, GenericWriteFn write,
                           GenericIoctlFn ioctl) {
    auto* dev = new GenericIfaceDevice(name, read, write, ioctl);
    if (dev->registered()) return 0;
    delete dev;
    return -1;
}

}  // extern "C"
