// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "ipconfig/ipconfig.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int brantle_dhcpv4Init(void) {
    ZJ_PLACEHOLDER_RAN(brantle_dhcpv4Init);
    return 0;
}

// The DHCP configurator: nothing starts until it exists.
ZJ_PLACEHOLDER int tcpDhcpStart(const char*) {
    ZJ_PLACEHOLDER_RAN(tcpDhcpStart);
    return -1;
}

ZJ_PLACEHOLDER int tcpDhcpStop(const char*) { return 0; }

}  // extern "C"
