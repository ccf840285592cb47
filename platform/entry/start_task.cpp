// Spawns the start-up task; its body, zjStart, is the image's own sequence.
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace {
constexpr int kStartPriority = 1;
constexpr int kStartStack = 0x3000;

int startEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
    zjStart(0);
    return 0;
}
}  // namespace

extern "C" {

// A module without a sequence of its own starts nothing (the unit tests link no sequence).
__attribute__((weak)) void zjStart(int) {}

void zjStartup(void) {
    taskSpawn("zjstrt", kStartPriority, 0, kStartStack, startEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

int sysGetStartType(void) {
    kkprintf("sysGetStartType: always a SYS_COLD_START!\n");
    return SYS_COLD_START;
}

int sysBspInit(int) { return 0; }

}  // extern "C"
