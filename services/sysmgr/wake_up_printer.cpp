// Wakes a sleeping printer before the applications shut down, so that what they still send
// reaches it. The work runs in its own task so that a printer that never answers costs a
// bounded wait.
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/sysmgr/sys_mgr_private.h"
#include "services/sysmgr/sysmgr.h"

const SysMgrPmlOps* pSysMgrPml = nullptr;

namespace {

constexpr uint8_t kPowerState[] = {1, 1, 1, 2};   // 2 while the printer sleeps
constexpr uint8_t kPrinterState[] = {1, 1, 2, 5};
constexpr uint32_t kAsleep = 2;
constexpr uint32_t kWake = 1;
constexpr int kPolls = 16;
constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 8192;

// Reads the printer's power state and, when it sleeps, wakes it and waits (once a second, at
// most 16 times) until its state object moves away from what it read while asleep.
void wakeUp(const SysMgrPmlOps* pml) {
    uint32_t power = 0;
    if (!pml || pml->get(kPowerState, sizeof kPowerState, &power) < 0 || power != kAsleep) return;
    uint32_t asleep = 0;
    if (pml->get(kPrinterState, sizeof kPrinterState, &asleep) < 0) return;
    if (pml->set(kPowerState, sizeof kPowerState, kWake) < 0) return;
    for (int i = 0; i < kPolls; ++i) {
        taskDelay(sysClkRateGet());
        uint32_t now = 0;
        if (pml->get(kPrinterState, sizeof kPrinterState, &now) == 0 && now != asleep) return;
    }
}

int wakeUpTask(intptr_t done, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t, intptr_t) {
    wakeUp(pSysMgrPml);
    semGive(reinterpret_cast<SEM_ID>(done));
    return 0;
}

}  // namespace

extern "C" void wakeUpPrinter(void) {
    SEM_ID done = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    if (!done) return;
    int tid = taskSpawn("wakeUpPrinter", kTaskPriority, 0, kTaskStack, wakeUpTask,
                        reinterpret_cast<intptr_t>(done), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (tid != ERROR) semTake(done, WAIT_FOREVER);
    semDelete(done);
}
