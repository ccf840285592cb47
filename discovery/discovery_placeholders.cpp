// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "discovery/discovery.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int brantle_zkdapAgentAppInit(void) {
    ZJ_PLACEHOLDER_RAN(brantle_zkdapAgentAppInit);
    return 0;
}

ZJ_PLACEHOLDER int brantle_zkdapAgentAppActv(void) {
    ZJ_PLACEHOLDER_RAN(brantle_zkdapAgentAppActv);
    return 0;
}

}  // extern "C"
