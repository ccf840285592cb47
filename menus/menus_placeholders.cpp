// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "menus/menus.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int menuInit(void) {
    ZJ_PLACEHOLDER_RAN(menuInit);
    return 0;
}

}  // extern "C"
