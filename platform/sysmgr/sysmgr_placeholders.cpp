// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include "platform/startup/startup.h"
#include "platform/sysmgr/sysmgr.h"

extern "C" {

ZJ_PLACEHOLDER int shutdownInit(void) {
    ZJ_PLACEHOLDER_RAN(shutdownInit);
    return 0;
}

ZJ_PLACEHOLDER int brantleSysMgrInit(void) {
    ZJ_PLACEHOLDER_RAN(brantleSysMgrInit);
    return 0;
}

ZJ_PLACEHOLDER int brantleSysMgrActv(void) {
    ZJ_PLACEHOLDER_RAN(brantleSysMgrActv);
    return 0;
}

}  // extern "C"
