// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "telnet/telnet.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int telnetShell_init(void) {
    ZJ_PLACEHOLDER_RAN(telnetShell_init);
    return 0;
}

ZJ_PLACEHOLDER int telnetShell_activate(void) {
    ZJ_PLACEHOLDER_RAN(telnetShell_activate);
    return 0;
}

}  // extern "C"
