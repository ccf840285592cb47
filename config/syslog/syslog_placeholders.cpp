// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "config/syslog/syslog.h"
#include "platform/ezj/ezj.h"
#include "platform/startup/startup.h"

extern "C" {

ZJ_PLACEHOLDER int syslogInit(void) {
    ZJ_PLACEHOLDER_RAN(syslogInit);
    return 0;
}

ZJ_PLACEHOLDER int syslogActv(void) {
    ZJ_PLACEHOLDER_RAN(syslogActv);
    return 0;
}

}  // extern "C"
