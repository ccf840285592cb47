// The start-up trace and the record of placeholders that ran.
#include <cstring>

#include "host/kernel/host_api.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "platform/startup/startup.h"

namespace {

constexpr int kMaxPlaceholders = 256;
// Holds the pointers, not copies, so a name must outlive the record; ZJ_PLACEHOLDER_RAN passes
// string literals.
const char* ran[kMaxPlaceholders];
int ranCount = 0;

bool tracing() {
    const char* s = host_setting("startup.trace");
    return s && strcmp(s, "1") == 0;
}

}  // namespace

extern "C" {

void zjTraceStep(const char* kind, int number, const char* name) {
    if (tracing()) kkprintf("zjStart: %s %02d %s\n", kind, number, name);
}

void zjPlaceholderRan(const char* name) {
    // The search and the append must be one step, or two tasks could both add the same name.
    taskLock();
    bool known = false;
    for (int k = 0; k < ranCount && !known; ++k) known = strcmp(ran[k], name) == 0;
    // Once 256 names are held, further new ones are dropped silently.
    if (!known && ranCount < kMaxPlaceholders) ran[ranCount++] = name;
    taskUnlock();
}

int zjPlaceholderCount(void) {
    taskLock();
    int n = ranCount;
    taskUnlock();
    return n;
}

// Answers null for an index outside the record.
const char* zjPlaceholderName(int index) {
    taskLock();
    const char* name = index >= 0 && index < ranCount ? ran[index] : nullptr;
    taskUnlock();
    return name;
}

void zjPlaceholderReport(void) {
    // The count is taken once. Names are only ever appended, so every index below n stays valid
    // while other tasks add more; those are left out of this print.
    int n = zjPlaceholderCount();
    kkprintf("zjStart: %d placeholders in use\n", n);
    for (int k = 0; k < n; ++k) kkprintf("zjStart: placeholder %s\n", zjPlaceholderName(k));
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
