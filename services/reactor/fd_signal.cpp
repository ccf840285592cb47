// "/dev/fdsignal": a descriptor that another task makes readable. Signals sent before the
// owner reads count as one.
#include <cstdio>

#include "services/reactor/pseudo_devices.h"
#include "services/reactor/reactor.h"
#include "services/reactor/reactor_private.h"

namespace reactor {

FdSignalHandleInfo* FdSignal::makeContext() { return new FdSignalHandleInfo(this); }

bool FdSignal::live(VxwDeviceContext* context) {
    return context && context->valid() && context->device == this;
}

VxwDeviceContext* FdSignal::open(const char*, int, int) {
    std::lock_guard<std::mutex> lk(lock_);
    return makeContext();
}

int FdSignal::close(VxwDeviceContext* context) {
    auto* c = static_cast<FdSignalHandleInfo*>(context);
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (!live(c)) return -1;
        c->magic = 0;   // a sender that found it before this sees it gone
    }
    release(c);
    delete c;
    return 0;
}

void FdSignal::raise(FdSignalHandleInfo* context) {
    context->pending = true;
    wakeupReader(context);
}

int FdSignal::send(int fd) {
    std::lock_guard<std::mutex> lk(lock_);
    VxwDeviceContext* c = VxwDriver::mapFd(fd);
    if (!live(c)) return -1;
    raise(static_cast<FdSignalHandleInfo*>(c));
    return 0;
}

int FdSignal::read(VxwDeviceContext* context, char* buffer, int length) {
    std::lock_guard<std::mutex> lk(lock_);
    auto* c = static_cast<FdSignalHandleInfo*>(context);
    if (!c->pending) return 0;
    c->pending = false;
    if (buffer && length > 0) buffer[0] = 1;
    return 1;
}

int FdSignal::ioctl(VxwDeviceContext* context, int command, intptr_t argument) {
    auto* c = static_cast<FdSignalHandleInfo*>(context);
    auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
    switch (command) {
        case FIOSELECT: {
            if (!node) return -1;
            if (selWakeupType(node) != SELREAD) {
                log(0, "fdsignal: only read selects are accepted");
                return -1;
            }
            std::lock_guard<std::mutex> lk(lock_);
            handleSelect(c, node);
            if (c->pending) wakeupReader(c);
            return 0;
        }
        case FIOUNSELECT: {
            if (!node) return -1;
            std::lock_guard<std::mutex> lk(lock_);
            handleUnselect(c, node);
            return 0;
        }
        default: return -1;
    }
}

}  // namespace reactor

extern "C" int sendFdSignal(int fd) {
    if (reactor::gFdSignal && reactor::gFdSignal->send(fd) == 0) return 0;
    if (reactor::gFdTimer && reactor::gFdTimer->send(fd) == 0) return 0;
    return -1;
}
