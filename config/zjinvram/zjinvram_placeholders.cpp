// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "config/zjinvram/zjinvram.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int doZJISaveRestore(void) {
    ZJ_PLACEHOLDER_RAN(doZJISaveRestore);
    return 0;
}

ZJ_PLACEHOLDER int doZJISaveRestoreDeferred(void) {
    ZJ_PLACEHOLDER_RAN(doZJISaveRestoreDeferred);
    return 0;
}

}  // extern "C"
