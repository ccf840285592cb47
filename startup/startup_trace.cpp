// The start-up trace and the console command that lists the placeholders that ran.
#include <cstring>

#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/entry/placeholder.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "startup/startup.h"

namespace {

bool tracing() {
    const char* s = ezjSetting("startup.trace");
    return s && strcmp(s, "1") == 0;
}

}  // namespace

extern "C" {

void zjTraceStep(const char* kind, int number, const char* name) {
    if (tracing()) kkprintf("zjStart: %s %02d %s\n", kind, number, name);
}

}  // extern "C"

namespace {
int listPlaceholders(const char*) {
    zjPlaceholderReport();
    return 0;
}
}  // namespace

ZJ_CTOR(registerStartupCommands) {
    dbgConsoleAddCommand("placeholders", "start-up placeholders that ran", listPlaceholders);
}
