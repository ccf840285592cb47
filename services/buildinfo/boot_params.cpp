// Boot parameters and restarts: the card has no boot line and cannot restart itself; the
// host does both.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "services/buildinfo/buildinfo.h"
#include "platform/ezj/ezj.h"

namespace {

// Fills a boot record from constants and host settings, and answers restart requests with a
// console message alone. bootStringToStruct looks up the account through setting and copies its
// texts with put; the boot line itself supplies only the returned end pointer.
constexpr int kBootFlags = 0x40;
// The boot account is a host setting; no password is built in.
constexpr const char* kUserSetting = "boot.user";
constexpr const char* kPasswordSetting = "boot.password";
constexpr const char* kDefaultUser = "target";

template <size_t N>
void put(char (&field)[N], const char* text) {
    // A text longer than the field is cut to N - 1 characters, and null becomes an empty string.
    snprintf(field, N, "%s", text ? text : "");
}

const char* setting(const char* name, const char* fallback) {
    const char* v = ezjSetting(name);
    return v ? v : fallback;
}

}  // namespace

extern "C" {

const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* params) {
    if (params) {
        // Clears the address, file and number fields that nothing below sets.
        memset(params, 0, sizeof *params);
        put(params->bootDev, "rtlcp");
        put(params->hostName, "host");
        put(params->targetName, "vxTarget");
        put(params->usr, setting(kUserSetting, kDefaultUser));
        put(params->passwd, setting(kPasswordSetting, ""));
        params->flags = kBootFlags;
    }
    return bootString ? bootString + strlen(bootString) : nullptr;
}

void bootParamsErrorPrint(const char* bootString, const char* pError) {
    if (!bootString) return;
    kkprintf("Error in boot line:\n%s\n", bootString);
    // A null position, or one before the line, puts the caret in column 0; the next step holds it
    // to the line's end.
    size_t at = pError && pError >= bootString ? size_t(pError - bootString) : 0;
    at = std::min(at, strlen(bootString));
    char caret[256];
    // Two bytes stay free for the caret and the terminator, so the caret goes no further than
    // column 254.
    size_t n = std::min(at, sizeof caret - 2);
    memset(caret, ' ', n);
    caret[n] = '^';
    caret[n + 1] = 0;
    kkprintf("%s\n", caret);
}

int rebootHookAdd(RebootHook hook) {
    kkprintf("rebootHookAdd: did not register func(0x%p)\n", reinterpret_cast<void*>(hook));
    return 0;
}

void reboot(int startType) { kkprintf("reboot: Can't do this! startType(0x%x)\n", startType); }

}  // extern "C"
