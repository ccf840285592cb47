// "/dev/fdtimer": a signal descriptor whose signal is raised by a watchdog. A restart or a
// cancel forgets an expiry that was not read yet, so a restarted timer fires once, after the
// new delay.
#include "platform/ipc/ipc.h"
#include "services/reactor/pseudo_devices.h"
#include "services/reactor/reactor.h"
#include "services/reactor/reactor_private.h"

namespace reactor {

FdTimer* gFdTimer = nullptr;

FdSignalHandleInfo* FdTimer::makeContext() {
    auto* c = new FdTimerHandleInfo(this);
    c->watchdog = wdCreate();
    return c;
}

void FdTimer::release(FdSignalHandleInfo* context) {
    // After wdDelete the routine neither runs nor will run for this context.
    wdDelete(static_cast<FdTimerHandleInfo*>(context)->watchdog);
}

void FdTimer::wakeup(intptr_t context) {
    FdTimer* self = gFdTimer;
    std::lock_guard<std::mutex> lk(self->lock_);
    auto* c = reinterpret_cast<FdTimerHandleInfo*>(context);
    if (self->live(c)) self->raise(c);
}

int FdTimer::ioctl(VxwDeviceContext* context, int command, intptr_t argument) {
    auto* c = static_cast<FdTimerHandleInfo*>(context);
    if (command != FDTIMER_START && command != FDTIMER_CANCEL) {
        return FdSignal::ioctl(context, command, argument);
    }
    if (!c->watchdog) return -1;
    // Cancelled outside the device lock: the routine takes that lock under the watchdog
    // library's own.
    wdCancel(c->watchdog);
    {
        std::lock_guard<std::mutex> lk(lock_);
        c->pending = false;
    }
    if (command == FDTIMER_CANCEL || argument < 0) return 0;
    intptr_t self = reinterpret_cast<intptr_t>(c);
    return wdStart(c->watchdog, int(argument), &FdTimer::wakeup, self) == 0 ? 0 : -1;
}

}  // namespace reactor
