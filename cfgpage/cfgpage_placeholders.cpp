// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "cfgpage/cfgpage.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int brantle_pageInit(void) {
    ZJ_PLACEHOLDER_RAN(brantle_pageInit);
    return 0;
}

ZJ_PLACEHOLDER int brantle_pageActv(void) {
    ZJ_PLACEHOLDER_RAN(brantle_pageActv);
    return 0;
}

ZJ_PLACEHOLDER int cfgPrintMgrAppInit(void) {
    ZJ_PLACEHOLDER_RAN(cfgPrintMgrAppInit);
    return 0;
}

}  // extern "C"
