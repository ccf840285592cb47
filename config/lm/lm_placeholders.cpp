// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "config/lm/lm.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int lmInit(void) {
    ZJ_PLACEHOLDER_RAN(lmInit);
    return 0;
}

ZJ_PLACEHOLDER int lmInit2(void) {
    ZJ_PLACEHOLDER_RAN(lmInit2);
    return 0;
}

ZJ_PLACEHOLDER int lmShutdown(void) {
    ZJ_PLACEHOLDER_RAN(lmShutdown);
    return 0;
}

ZJ_PLACEHOLDER int lmcLog(uint32_t type, uint32_t code, const char* file, int line, uint32_t module,
           uint32_t subCode, uint32_t cause, const char* format, ...) {
    ZJ_PLACEHOLDER_RAN(lmcLog);
    kkprintf("lmcLog: type 0x%x code 0x%08x\n", static_cast<unsigned>(type), static_cast<unsigned>(code));
    return 0;
}

}  // extern "C"
