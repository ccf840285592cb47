// The record of placeholders that ran.
#include <cstring>

#include "platform/entry/placeholder.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace {

constexpr int kMaxPlaceholders = 256;
const char* ran[kMaxPlaceholders];
int ranCount = 0;

}  // namespace

extern "C" {

void zjPlaceholderRan(const char* name) {
    taskLock();
    bool known = false;
    for (int k = 0; k < ranCount && !known; ++k) known = strcmp(ran[k], name) == 0;
    if (!known && ranCount < kMaxPlaceholders) ran[ranCount++] = name;
    taskUnlock();
}

int zjPlaceholderCount(void) {
    taskLock();
    int n = ranCount;
    taskUnlock();
    return n;
}

const char* zjPlaceholderName(int index) {
    taskLock();
    const char* name = index >= 0 && index < ranCount ? ran[index] : nullptr;
    taskUnlock();
    return name;
}

void zjPlaceholderSummary(void) {
    kkprintf("zjStart: %d placeholders in use (the debug console's \"placeholders\" lists them)\n",
             zjPlaceholderCount());
}

void zjPlaceholderReport(void) {
    int n = zjPlaceholderCount();
    kkprintf("zjStart: %d placeholders in use\n", n);
    for (int k = 0; k < n; ++k) kkprintf("zjStart: placeholder %s\n", zjPlaceholderName(k));
}

}  // extern "C"
