// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "config/cardcfg/cardcfg.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int createBrObjects(uint32_t startType) {
    ZJ_PLACEHOLDER_RAN(createBrObjects);
    return 0;
}

ZJ_PLACEHOLDER int createBrPersistObjects(void) {
    ZJ_PLACEHOLDER_RAN(createBrPersistObjects);
    return 0;
}

ZJ_PLACEHOLDER int configStart(void) {
    ZJ_PLACEHOLDER_RAN(configStart);
    return 0;
}

ZJ_PLACEHOLDER int createBrNetCfgObjects(void) {
    ZJ_PLACEHOLDER_RAN(createBrNetCfgObjects);
    return 0;
}

ZJ_PLACEHOLDER int createBrMemObjects(void) {
    ZJ_PLACEHOLDER_RAN(createBrMemObjects);
    return 0;
}

}  // extern "C"
