// The device "/dev/nm" over the I/O framework: one notification handle per open descriptor.
#include <cerrno>
#include <mutex>
#include <new>

#include "config/nm/nm.h"
#include "config/nm/nm_manager.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"

namespace nm {

namespace {

// Connects descriptor calls to the notification core. Opening a descriptor creates a handle in the
// manager and wraps it in a context; read, ioctl and close unwrap that context and forward to the
// manager. Wake-ups run the other way: the manager calls wake when a queue turns non-empty, and
// that wakes the tasks selecting on the descriptor. nmInit builds the manager before the device
// that refers to it, and nmShutdown deletes them in reverse, both under one mutex.
constexpr int kEINVAL = 0x16;
constexpr int kSelectFailed = 0x03160001;
constexpr const char* kDeviceName = "/dev/nm";

// Ties a descriptor to its handle. The pointer is borrowed: the manager owns the handle and
// deletes it in its close.
class NmHandleContext : public VxwDeviceContext {
public:
    NmHandleContext(VxwDevice* device, NmHandleInfo* h) : VxwDeviceContext(device), handle(h) {}
    NmHandleInfo* handle;
};

class NotificationDevice : public VxwDevice {
public:
    explicit NotificationDevice(NotificationManager& core) : VxwDevice(kDeviceName), core_(core) {}

    VxwDeviceContext* open(const char*, int, int) override {
        NmHandleInfo* handle = core_.open();
        auto* ctx = new (std::nothrow) NmHandleContext(this, handle);
        if (!ctx) {
            // The manager has already listed the handle, so it must be closed there or it would
            // stay until the manager is destroyed.
            core_.close(handle);
            return nullptr;
        }
        handle->setWake(&wake, ctx);
        return ctx;
    }

    // The manager's close takes the lock that wake runs under, so a throw in progress finishes
    // before the context is deleted.
    int close(VxwDeviceContext* context) override {
        auto* ctx = static_cast<NmHandleContext*>(context);
        core_.close(ctx->handle);  // no wake-up reaches the context after this
        delete ctx;
        return 0;
    }

    int read(VxwDeviceContext* context, char* buffer, int length) override {
        // A negative length would become a huge size_t, so it is refused first, with the errno the
        // manager gives for a wrong length.
        if (length < 0) {
            errno = kEINVAL;
            return -1;
        }
        return core_.read(handleOf(context), buffer, static_cast<size_t>(length));
    }

    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override {
        NmHandleInfo* handle = handleOf(context);
        switch (command) {
        case NM_IOCTL_ADD_FILTER:
            return core_.addFilter(handle, static_cast<uint32_t>(argument));
        case NM_IOCTL_DEL_FILTER:
            return core_.delFilter(handle, static_cast<uint32_t>(argument));
        case FIONREAD: {
            auto* count = reinterpret_cast<int*>(argument);
            if (!count) {
                kkprintf("nm: FIONREAD without a result pointer\n");
                errno = kEINVAL;
                return -1;
            }
            *count = static_cast<int>(core_.pendingBytes(handle));
            return 0;
        }
        case FIOSELECT: {
            auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
            if (!node) {
                errno = kSelectFailed;
                return -1;
            }
            // The node is armed before the queue is tested. In the opposite order, a record
            // arriving between the two steps would find no node to wake and the select would sleep
            // on.
            handleSelect(context, node);
            // Records queued before the select was armed would wake nobody.
            if (selWakeupType(node) == SELREAD && core_.readable(handle)) wakeupReader(context);
            return 0;
        }
        case FIOUNSELECT:
            if (argument) handleUnselect(context, reinterpret_cast<SEL_WAKEUP_NODE*>(argument));
            return 0;
        default:
            kkprintf("nm: ioctl 0x%x not supported\n", command);
            return VxwDevice::ioctl(context, command, argument);
        }
    }

private:
    static NmHandleInfo* handleOf(VxwDeviceContext* context) {
        return static_cast<NmHandleContext*>(context)->handle;
    }
    // Runs under the manager's lock when the handle's queue turns non-empty.
    static void wake(void* argument, bool readable) {
        if (!readable) return;
        auto* ctx = static_cast<NmHandleContext*>(argument);
        ctx->device->wakeupReader(ctx);
    }

    NotificationManager& core_;
};

std::mutex g_lifeMutex;
NotificationDevice* g_device = nullptr;

}  // namespace

}  // namespace nm

extern "C" {

int nmInit(void) {
    std::lock_guard<std::mutex> hold(nm::g_lifeMutex);
    if (nm::g_device) return 0;
    auto* core = new (std::nothrow) nm::NotificationManager;
    if (!core) return -1;
    auto* device = new (std::nothrow) nm::NotificationDevice(*core);
    if (!device || !device->registered()) {
        kkprintf("nmInit: cannot add the device \"%s\"\n", nm::kDeviceName);
        delete device;
        delete core;
        return -1;
    }
    nm::g_device = device;
    // Installed last, so nmThrow finds no manager and returns 0 until the device is registered.
    nm::installManager(core);
    return 0;
}

int nmShutdown(void) {
    std::lock_guard<std::mutex> hold(nm::g_lifeMutex);
    if (!nm::g_device) return -1;
    nm::NotificationManager* core = nm::manager();
    nm::installManager(nullptr);
    delete nm::g_device;
    nm::g_device = nullptr;
    delete core;
    return 0;
}

int nmAddFilter(int fd, uint32_t filter) {
    // The cast here and the one back in ioctl keep all 32 bits, so a filter such as 0x88011046
    // arrives unchanged.
    return vx::ioctl(fd, NM_IOCTL_ADD_FILTER, static_cast<intptr_t>(filter));
}

int nmDelFilter(int fd, uint32_t filter) {
    return vx::ioctl(fd, NM_IOCTL_DEL_FILTER, static_cast<intptr_t>(filter));
}

}  // extern "C"
