// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "platform/timers/timers.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int bgPollInit(void) {
    ZJ_PLACEHOLDER_RAN(bgPollInit);
    return 0;
}

ZJ_PLACEHOLDER int tmInit(void) {
    ZJ_PLACEHOLDER_RAN(tmInit);
    return 0;
}

ZJ_PLACEHOLDER int bgPollNmOpen(void) {
    ZJ_PLACEHOLDER_RAN(bgPollNmOpen);
    return 0;
}

}  // extern "C"
