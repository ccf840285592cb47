// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "llc/llc.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int llcAppInit(void) {
    ZJ_PLACEHOLDER_RAN(llcAppInit);
    return 0;
}

ZJ_PLACEHOLDER int llc_Startup(void) {
    ZJ_PLACEHOLDER_RAN(llc_Startup);
    return 0;
}

ZJ_PLACEHOLDER int netmac_init(void) {
    ZJ_PLACEHOLDER_RAN(netmac_init);
    return 0;
}

}  // extern "C"
