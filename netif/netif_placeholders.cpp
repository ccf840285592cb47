// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"
#include "stack/mux/mux.h"

extern "C" {

ZJ_PLACEHOLDER int usrNetBpfDrvInit(int defaultBufferBytes) {
    ZJ_PLACEHOLDER_RAN(usrNetBpfDrvInit);
    return 0;
}

ZJ_PLACEHOLDER int usrDnsInit(void) {
    ZJ_PLACEHOLDER_RAN(usrDnsInit);
    return 0;
}

}  // extern "C"
