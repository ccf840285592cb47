// The device framework: device and context base classes, the class driver and its routines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io_private.h"
#include "platform/os/os.h"

namespace {

// Connects the I/O layer's integer driver values with C++ device objects. The drv routines turn a
// header or driver value back into a VxwDeviceContext and forward the call to that context's
// device, whose default methods below refuse with errno 35. A device registers itself from its
// base constructor through the global vxwd, so vxwInit has to run before a device is built. For
// select, handleSelect copies the node into the context, where wakeupReader and wakeupWriter find
// it until handleUnselect disarms it.
constexpr int kNotSupported = 35;

// Guards the select nodes of every context; never held while a node is woken.
std::mutex g_nodeLock;

// The context behind a driver value, or null (with errno) for a null entry or a wrong magic.
VxwDeviceContext* contextOf(intptr_t value) {
    auto* ctx = VxwDeviceContext::fromEntry(reinterpret_cast<const VxwDeviceContext::Entry*>(value));
    if (!ctx) errno = OS_ERR_FAILED;
    return ctx;
}

VxwDeviceContext* contextOfHeader(DEV_HDR* header) {
    return contextOf(reinterpret_cast<intptr_t>(header));
}

// The class driver's seven routines: every device call of the I/O layer lands here.
intptr_t drvCreate(DEV_HDR* header, const char* name, int mode) {
    VxwDeviceContext* dc = contextOfHeader(header);
    if (!dc) return -1;
    // The device's create returns a context pointer as an integer, with 0 for failure. The I/O
    // layer gets the address of that context's entry instead, or -1, and later hands it back to
    // contextOf as the driver value.
    auto* ctx = reinterpret_cast<VxwDeviceContext*>(dc->device->create(name, mode));
    return ctx ? reinterpret_cast<intptr_t>(&ctx->entry) : -1;
}

int drvRemove(DEV_HDR* header, const char* name) {
    VxwDeviceContext* dc = contextOfHeader(header);
    return dc ? dc->device->remove(name) : -1;
}

intptr_t drvOpen(DEV_HDR* header, const char* name, int flags, int mode) {
    VxwDeviceContext* dc = contextOfHeader(header);
    if (!dc) return -1;
    VxwDeviceContext* ctx = dc->device->open(name, flags, mode);
    return ctx ? reinterpret_cast<intptr_t>(&ctx->entry) : -1;
}

int drvClose(intptr_t value) {
    VxwDeviceContext* ctx = contextOf(value);
    return ctx ? ctx->device->close(ctx) : -1;
}

int drvRead(intptr_t value, char* buffer, int length) {
    VxwDeviceContext* ctx = contextOf(value);
    return ctx ? ctx->device->read(ctx, buffer, length) : -1;
}

int drvWrite(intptr_t value, const char* buffer, int length) {
    VxwDeviceContext* ctx = contextOf(value);
    return ctx ? ctx->device->write(ctx, buffer, length) : -1;
}

int drvIoctl(intptr_t value, int command, intptr_t argument) {
    VxwDeviceContext* ctx = contextOf(value);
    return ctx ? ctx->device->ioctl(ctx, command, argument) : -1;
}

}  // namespace

VxwDriver* vxwd = nullptr;

// ---- contexts ----

VxwDeviceContext::VxwDeviceContext(VxwDevice* dev) : device(dev), taskId(host_task_self()) {
    entry.header = DEV_HDR{nullptr, nullptr, vxwd ? vxwd->drvNum : 0, dev ? dev->name() : ""};
    // This back pointer is how fromEntry gets from an entry's address to the object, so it must be
    // set before the entry's address is given out.
    entry.context = this;
    struct host_task_info info{};
    if (host_task_info(taskId, &info) != 0) info.name[0] = '\0';
    snprintf(taskName, sizeof taskName, "%s", info.name);
}

VxwDeviceContext::~VxwDeviceContext() { magic = -1; }

VxwDeviceContext* VxwDeviceContext::fromEntry(const Entry* entry) {
    if (!entry || !entry->context || !entry->context->valid()) return nullptr;
    return entry->context;
}

// ---- devices ----

VxwDevice::VxwDevice(const char* name) {
    snprintf(name_, sizeof name_, "%s", name ? name : "");
    if (!vxwd) {
        // A constructor cannot return an error, so the device stays unregistered and its creator
        // finds out through registered().
        errno = IOS_ERR_NO_DRIVER;
        return;
    }
    // This runs while the object is still a plain VxwDevice, so the newDeviceContext called by add
    // is the base version even for a derived device.
    vxwd->add(this, &deviceContext_);
}

VxwDevice::~VxwDevice() {
    // Both branches end in ios::removeDevice. It has to come before the delete, because the
    // registered header lies inside deviceContext_.
    if (vxwd && deviceContext_) vxwd->remove(this);
    else ios::removeDevice(this);
    delete deviceContext_;
}

VxwDeviceContext* VxwDevice::newDeviceContext(intptr_t) { return new VxwDeviceContext(this); }

// A device without create refuses it (a descriptor without an open behind it would follow).
intptr_t VxwDevice::create(const char*, int) {
    errno = kNotSupported;
    // Failure is 0 here, not -1, since drvCreate treats the result as a pointer.
    return 0;
}

int VxwDevice::remove(const char*) {
    errno = kNotSupported;
    return -1;
}

int VxwDevice::read(VxwDeviceContext*, char*, int) {
    errno = kNotSupported;
    return -1;
}

int VxwDevice::write(VxwDeviceContext*, const char*, int) {
    errno = kNotSupported;
    return -1;
}

int VxwDevice::ioctl(VxwDeviceContext*, int, intptr_t) {
    errno = kNotSupported;
    return -1;
}

void VxwDevice::handleSelect(VxwDeviceContext* ctx, SEL_WAKEUP_NODE* node) {
    std::lock_guard<std::mutex> lk(g_nodeLock);
    if (selWakeupType(node) == SELREAD) {
        // A context holds one node per direction, so a second select for reading replaces the
        // first. The node is copied, and a type other than SELREAD counts as writing.
        ctx->readNode = *node;
        ctx->readArmed = true;
    } else {
        ctx->writeNode = *node;
        ctx->writeArmed = true;
    }
}

void VxwDevice::handleUnselect(VxwDeviceContext* ctx, SEL_WAKEUP_NODE* node) {
    std::lock_guard<std::mutex> lk(g_nodeLock);
    // Clearing the flag is enough: the old node stays in place, but the wake-up methods look at
    // the flag first.
    if (selWakeupType(node) == SELREAD) ctx->readArmed = false;
    else ctx->writeArmed = false;
}

void VxwDevice::wakeupReader(VxwDeviceContext* ctx) {
    SEL_WAKEUP_NODE node;
    {
        std::lock_guard<std::mutex> lk(g_nodeLock);
        if (!ctx->readArmed) return;
        // The copy lets the lock go before selWakeup runs. The armed flag stays set, so further
        // wake-ups reach the same node until handleUnselect.
        node = ctx->readNode;
    }
    selWakeup(&node);
}

void VxwDevice::wakeupWriter(VxwDeviceContext* ctx) {
    SEL_WAKEUP_NODE node;
    {
        std::lock_guard<std::mutex> lk(g_nodeLock);
        if (!ctx->writeArmed) return;
        node = ctx->writeNode;
    }
    selWakeup(&node);
}

// ---- the class driver ----

VxwDriver::VxwDriver() {
    ios::vxwDriverIsIniting = true;
    drvNum = iosDrvInstall(drvCreate, drvRemove, drvOpen, drvClose, drvRead, drvWrite, drvIoctl);
    ios::vxwDriverIsIniting = false;
}

VxwDriver::~VxwDriver() = default;

int VxwDriver::add(VxwDevice* device, VxwDeviceContext** deviceContext) {
    VxwDeviceContext* dc = device->newDeviceContext(0);
    // The layer is given the header embedded in the new context, so on success that context must
    // live as long as the registration. On failure it is freed here and *deviceContext is left
    // untouched.
    if (ios::addDevice(device, &dc->entry.header, drvNum) != 0) {
        delete dc;
        return -1;
    }
    *deviceContext = dc;
    return 0;
}

void VxwDriver::remove(VxwDevice* device) { ios::removeDevice(device); }

VxwDeviceContext* VxwDriver::mapFd(int fd) {
    ios::FdRef r = ios::lookupFd(fd);
    // A descriptor of another kind does not carry an entry address in its value, so it must not
    // reach the cast below.
    if (r.kind != vx::FdKind::Device) return nullptr;
    return VxwDeviceContext::fromEntry(reinterpret_cast<const VxwDeviceContext::Entry*>(r.value));
}

extern "C" {

int vxwIfaceInit(void) { return 0; }   // the tables are static
int vxwDriverIfaceInit(void) { return 0; }

int vxwInit(void) {
    if (!vxwd) vxwd = new VxwDriver;
    return 0;
}

int vxwShutdown(void) {
    delete vxwd;
    // With the pointer cleared, a device destroyed later takes the direct ios::removeDevice path,
    // and a later vxwInit builds a new driver.
    vxwd = nullptr;
    return 0;
}

}  // extern "C"
