// pellboxInit: the publisher, then the language support and the platform's module tests in a
// task of their own.
#include "config/lm/lm.h"
#include "config/nls/nls.h"
#include "platform/ezj/ezj.h"
#include "platform/modtest/modtest.h"
#include "platform/os/os.h"
#include "services/pellbox/pellbox_private.h"
#include "services/zk/zk.h"

namespace pellbox {

namespace {

constexpr int kActvPriority = 70;
constexpr int kActvStack = 8192;
constexpr uint32_t kRegistryWaitSeconds = 30;

void pellboxModTest(const char*) {
    moduleTestLog("Brantle Pellbox", "interface state %u, languages 0x%x\n", gUdrInterfaceState,
                  gUdrPeriphSupportedLang);
    moduleTestLog("Brantle Pellbox", "manufacturer \"%s\", model \"%s\"\n", gUdrPeriphManufacturer,
                  gUdrPeriphModel);
    const uint8_t* m = gUdrInterfaceMacAddress.bytes;
    moduleTestLog("Brantle Pellbox", "address %02X%02X%02X%02X%02X%02X (length %u)\n", m[0], m[1],
                  m[2], m[3], m[4], m[5], gUdrInterfaceMacAddress.length);
}

void debugPageModTest(const char*) {
    char text[4096];
    moduleTestLog("PELL Debug Page", "errors kept %d, fatal errors kept %d\n",
                  lmErrorHistoryCount(), lmFatalHistoryCount());
    for (int n = 0; lmErrorHistoryText(n, text, sizeof text) > 0; ++n)
        moduleTestLog("PELL Debug Page", "%s", text);
    memory_info(text, sizeof text);
    moduleTestLog("PELL Debug Page", "%s\n", text);
}

int initActv(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
             intptr_t, intptr_t) {
    brantleNLSInit();
    brantleLogInit();
    // The registry comes alive in the start-up step after the one that spawned this task, and
    // nothing here may rely on the start-up task running first.
    for (uint32_t t = 0; !__atomic_load_n(&bAlive, __ATOMIC_ACQUIRE) && t < kRegistryWaitSeconds * sysClkRateGet(); ++t) taskDelay(1);
    moduleTestRegister("Brantle Pellbox", pellboxModTest, 0);
    moduleTestRegister("PELL Debug Page", debugPageModTest, 0);
    return 0;
}

}  // namespace

}  // namespace pellbox

extern "C" int pellboxInit(void) {
    int rc = pellboxUdrInit();
    if (taskSpawn("pellboxInitActv", pellbox::kActvPriority, 0, pellbox::kActvStack,
                  pellbox::initActv, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == ERROR)
        rc = -1;
    return rc;
}
