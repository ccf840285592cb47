// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "config/nm/nm.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int nmInit(void) {
    ZJ_PLACEHOLDER_RAN(nmInit);
    return 0;
}

ZJ_PLACEHOLDER int nmAddFilter(int fd, uint32_t filter) {
    ZJ_PLACEHOLDER_RAN(nmAddFilter);
    return -1;
}

}  // extern "C"
