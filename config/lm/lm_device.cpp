// "/dev/lm": one open at a time, none by others while a fatal error is handled; a write adds
// to the dump buffer.
#include <cerrno>
#include <mutex>

#include "config/lm/lm_private.h"
#include "platform/io/io.h"
#include "platform/os/os.h"

namespace lm {

namespace {

constexpr int kErrAccess = 13;   // refused while a fatal error is handled
constexpr int kErrBusy = 16;     // the device is open already

class LmDevice : public VxwDevice {
public:
    LmDevice() : VxwDevice(kDeviceName) {}

    VxwDeviceContext* open(const char*, int, int) override {
        LoggingManager* m = manager();
        if (!m) return errno = kErrAccess, nullptr;
        if (m->panicking() && taskIdSelf() != sirfuTid()) return errno = kErrAccess, nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_) return errno = kErrBusy, nullptr;
        open_ = new VxwDeviceContext(this);
        return open_;
    }
    int close(VxwDeviceContext* context) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (context == open_) open_ = nullptr;
        delete context;
        return 0;
    }
    int write(VxwDeviceContext*, const char* buffer, int length) override {
        if (length < 0 || (!buffer && length)) return errno = EINVAL, -1;
        manager()->dumpAppend(buffer, size_t(length));
        return length;
    }
    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override {
        auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
        switch (command) {
        case FIOSELECT:
            handleSelect(context, node);
            // Always writable, never readable.
            if (selWakeupType(node) == SELWRITE) wakeupWriter(context);
            return 0;
        case FIOUNSELECT: handleUnselect(context, node); return 0;
        default: return VxwDevice::ioctl(context, command, argument);
        }
    }

private:
    std::mutex mutex_;
    VxwDeviceContext* open_ = nullptr;
};

}  // namespace

int createDevice() {
    static LmDevice* device = new LmDevice();   // lives as long as the module
    return device->registered() ? 0 : -1;
}

}  // namespace lm
