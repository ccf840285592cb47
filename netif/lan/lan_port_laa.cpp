// The delayed driver restart that makes a new locally administered address take effect: the
// first request starts task "tLaa", which restarts the driver after 30 rounds of a second;
// the fourth request within that time restarts at once and ends the waiting task.
#include <mutex>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "netif/lan/lan_port.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace netif {
namespace {

constexpr int kLaaPriority = 60, kLaaOptions = 0, kLaaStack = 3572;

// One delayed restart. Its task frees it; a cancel reaches it only while it is the pending
// one, under the state lock, so it is never touched after the task let go of it.
struct LaaRun {
    LanPortDriver* driver;
    SEM_ID wake;
    bool cancelled = false;
};

// The pending mark, the pending run and the drivers' request counts change only under this
// lock: the drivers' ioctl callers and the task both reach them.
std::mutex g_lock;
bool bgPollStart = false;
LaaRun* g_pending = nullptr;
int g_taskId = 0;

// A waiting task is told to end instead of being deleted: it may be restarting the driver.
void cancelPendingLocked() {
    if (g_pending) {
        g_pending->cancelled = true;
        semGive(g_pending->wake);
        g_pending = nullptr;
    }
    g_taskId = 0;
    bgPollStart = false;
}

void restartDriver(LanPortDriver* d) {
    if (d->restart) d->restart(d->owner);
}

int ticksPerRound() {
    const uint32_t scale = ezjTimeScale();
    const int ticks = int(sysClkRateGet() / int(scale ? scale : 1));
    return ticks > 0 ? ticks : 1;
}

}  // namespace

bool fpLaaRestartPending() {
    std::lock_guard<std::mutex> lock(g_lock);
    return bgPollStart;
}

}  // namespace netif

using netif::g_lock;

extern "C" void fpProcessLAARestart(netif::LanPortDriver* driver) {
    if (!driver) return;
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!netif::bgPollStart) {
            netif::bgPollStart = true;
            auto* run = new netif::LaaRun{driver, semBCreate(0, 0)};
            netif::g_pending = run;
            netif::g_taskId = run->wake
                                  ? taskSpawn("tLaa", netif::kLaaPriority, netif::kLaaOptions,
                                              netif::kLaaStack, fpLAARestart,
                                              reinterpret_cast<intptr_t>(run), 0, 0, 0, 0, 0, 0,
                                              0, 0, 0)
                                  : 0;
            if (netif::g_taskId == 0 || netif::g_taskId == -1) {
                // No task: nothing will restart; the next request tries again.
                netif::g_pending = nullptr;
                netif::g_taskId = 0;
                netif::bgPollStart = false;
                if (run->wake) semDelete(run->wake);
                delete run;
            }
        }
        if (++driver->restartRequests >= netif::kLaaImmediateRequest) {
            netif::cancelPendingLocked();
            driver->restartRequests = 0;
            now = true;
        }
    }
    if (now) netif::restartDriver(driver);
}

extern "C" int fpLAARestart(intptr_t record, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                            intptr_t, intptr_t, intptr_t, intptr_t) {
    auto* run = reinterpret_cast<netif::LaaRun*>(record);
    const int ticks = netif::ticksPerRound();
    bool restart = true;
    for (int round = 0; round < netif::kLaaRounds && restart; ++round) {
        semTake(run->wake, ticks);
        std::lock_guard<std::mutex> lock(g_lock);
        if (run->cancelled) restart = false;
        else kkprintf("fpLAARestart: scount(%d)\n", round);
    }
    netif::LanPortDriver* d = run->driver;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (run->cancelled) {
            restart = false;
        } else {
            netif::g_pending = nullptr;
            netif::g_taskId = 0;
            netif::bgPollStart = false;
            d->restartRequests = 0;
        }
    }
    semDelete(run->wake);
    delete run;
    if (!restart) return 0;
    if (d->end) netif::endFlagsClear(d->end, netif::kEndFlagUp | netif::kEndFlagRunning);
    netif::restartDriver(d);
    // The delayed restart counts twice: once in the driver's restart, once here.
    dmIncrement(cKeyLanChanged, 1, 0);
    return 0;
}
