// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "platform/pellbox/pellbox.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int pellboxInit(void) {
    ZJ_PLACEHOLDER_RAN(pellboxInit);
    return 0;
}

ZJ_PLACEHOLDER int ws_status_init(void) {
    ZJ_PLACEHOLDER_RAN(ws_status_init);
    return 0;
}

}  // extern "C"
