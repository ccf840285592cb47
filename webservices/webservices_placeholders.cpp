// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "webservices/webservices.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int brantle_wsprintInit(void) {
    ZJ_PLACEHOLDER_RAN(brantle_wsprintInit);
    return 0;
}

ZJ_PLACEHOLDER int brantle_wsprintActv(void) {
    ZJ_PLACEHOLDER_RAN(brantle_wsprintActv);
    return 0;
}

ZJ_PLACEHOLDER int brantleJobSubInit(void) {
    ZJ_PLACEHOLDER_RAN(brantleJobSubInit);
    return 0;
}

ZJ_PLACEHOLDER int brantleJobSubActv(void) {
    ZJ_PLACEHOLDER_RAN(brantleJobSubActv);
    return 0;
}

}  // extern "C"
