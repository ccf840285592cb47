// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "maintenance/maintenance.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int jobSubTestInit(void) {
    ZJ_PLACEHOLDER_RAN(jobSubTestInit);
    return 0;
}

}  // extern "C"
