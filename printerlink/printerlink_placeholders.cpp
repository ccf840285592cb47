// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "printerlink/printerlink.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int brantle_pruiInit(void) {
    ZJ_PLACEHOLDER_RAN(brantle_pruiInit);
    return 0;
}

ZJ_PLACEHOLDER int CTM(void) {
    ZJ_PLACEHOLDER_RAN(CTM);
    return 0;
}

ZJ_PLACEHOLDER int tai_test_main(void) {
    ZJ_PLACEHOLDER_RAN(tai_test_main);
    return 0;
}

}  // extern "C"
