// Placeholders of the network bring-up's LLC and raw MAC entries for the reduced module,
// which starts neither stack; the full module links the real ones (llc/), which win.
#include <cstdio>

#include "llc/llc.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int llc_Startup(void) {
    ZJ_PLACEHOLDER_RAN(llc_Startup);
    return 0;
}

ZJ_PLACEHOLDER int netmac_init(void) {
    ZJ_PLACEHOLDER_RAN(netmac_init);
    return 0;
}

}  // extern "C"
