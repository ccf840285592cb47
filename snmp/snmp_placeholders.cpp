// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "snmp/snmp.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int snmpdInit(int a, int b, int c, int d) {
    ZJ_PLACEHOLDER_RAN(snmpdInit);
    return 0;
}

}  // extern "C"
