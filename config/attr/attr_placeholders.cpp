// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "config/attr/attr.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int brantle_dataobjattrlibinit(void) {
    ZJ_PLACEHOLDER_RAN(brantle_dataobjattrlibinit);
    return 0;
}

ZJ_PLACEHOLDER int brantle_dataobjattrlibactv(void) {
    ZJ_PLACEHOLDER_RAN(brantle_dataobjattrlibactv);
    return 0;
}

}  // extern "C"
