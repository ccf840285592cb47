// The reactor's start-up (the pseudo-devices), its log and its one select.
#include <cstring>

#include "config/lm/lm.h"
#include "platform/ezj/ezj.h"
#include "services/reactor/pseudo_devices.h"
#include "services/reactor/reactor.h"
#include "services/reactor/reactor_private.h"
#include "stack/select/select.h"

namespace reactor {

FdSignal* gFdSignal = nullptr;
FdNsLookup* gFdNsLookup = nullptr;

namespace {

constexpr long kMicrosPerSecond = 1000000;

void toFdSet(const FdBits* bits, vx::fd_set* set, int width) {
    vx::fdZero(set);
    // A null set becomes an empty one, so the caller need not treat it separately.
    if (!bits) return;
    for (int fd = 0; fd < width; ++fd) {
        if (bits->has(fd)) vx::fdSet(fd, set);
    }
}

void fromFdSet(const vx::fd_set* set, FdBits* bits, int width) {
    if (!bits) return;
    bits->clear();
    for (int fd = 0; fd < width; ++fd) {
        if (vx::fdIsSet(fd, set)) bits->set(fd);
    }
}

}  // namespace

void log(uint32_t code, const char* text) {
    // The code's top byte is passed on its own as well: 0x4D0D00F2 gives 0x4D. File and line are
    // always those of this call, so only code and text tell events apart.
    lmcLog(LM_ERROR, code, __FILE__, __LINE__, int(code >> 24), 0, 0, "reactor: %s", text);
}

int selectSets(int width, FdBits* read, FdBits* write, int32_t ticks) {
    // The select works on copies, so the caller's sets are unchanged when it fails.
    vx::fd_set r, w;
    toFdSet(read, &r, width);
    toFdSet(write, &w, width);
    vx::timeval tv{};
    vx::timeval* timeout = nullptr;
    if (ticks != kReactorWaitForever) {
        long rate = sysClkRateGet();
        // Negative ticks poll, just as 0 does.
        long t = ticks < 0 ? 0 : ticks;
        tv.tv_sec = t / rate;
        // At 100 ticks a second, 250 ticks become 2 s and 50 * 10000 = 500000 us. The remainder is
        // below the rate, so the microseconds stay below a million.
        tv.tv_usec = (t % rate) * (kMicrosPerSecond / rate);
        timeout = &tv;
    }
    int n = vx::select(width, read ? &r : nullptr, write ? &w : nullptr, nullptr, timeout);
    if (n < 0) return -1;
    fromFdSet(&r, read, width);
    fromFdSet(&w, write, width);
    return n;
}

}  // namespace reactor

extern "C" int utilInit(void) {
    using namespace reactor;
    // Each device is created only if its pointer is still null, so a repeated call creates nothing
    // twice and reports the registration state again.
    if (!gFdSignal) gFdSignal = new FdSignal("/dev/fdsignal");
    if (!gFdTimer) gFdTimer = new FdTimer("/dev/fdtimer");
    if (!gFdNsLookup) gFdNsLookup = new FdNsLookup("/dev/fdnslookup");
    return gFdSignal->registered() && gFdTimer->registered() && gFdNsLookup->registered() ? 0
                                                                                          : -1;
}
