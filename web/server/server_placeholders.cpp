// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "web/server/server.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int getPeriphWebProxyConfig(void) {
    ZJ_PLACEHOLDER_RAN(getPeriphWebProxyConfig);
    return 0;
}

ZJ_PLACEHOLDER int ewaTaskStart(void) {
    ZJ_PLACEHOLDER_RAN(ewaTaskStart);
    return 0;
}

}  // extern "C"
