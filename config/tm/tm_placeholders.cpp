// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "config/tm/tm.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int brantle_tmInit(void) {
    ZJ_PLACEHOLDER_RAN(brantle_tmInit);
    return 0;
}

ZJ_PLACEHOLDER int brantle_tmActv(void) {
    ZJ_PLACEHOLDER_RAN(brantle_tmActv);
    return 0;
}

}  // extern "C"
