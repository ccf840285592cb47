// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "appletalk/appletalk.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int atalkPsvrStartup(void) {
    ZJ_PLACEHOLDER_RAN(atalkPsvrStartup);
    return 0;
}

ZJ_PLACEHOLDER int netatalkInit(void) {
    ZJ_PLACEHOLDER_RAN(netatalkInit);
    return 0;
}

}  // extern "C"
