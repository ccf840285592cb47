// Spawns the start-up task; its body, zjStart, is the image's own sequence.
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

namespace {
constexpr int kStartPriority = 1;
constexpr int kStartStack = 0x3000;

void startEntry(void*) { zjStart(0); }
}  // namespace

extern "C" void zjStartup(void) {
    ezjTaskSpawn("zjstrt", kStartPriority, 0, kStartStack, startEntry, nullptr);
}
