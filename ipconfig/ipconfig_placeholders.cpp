// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "ipconfig/ipconfig.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

namespace {
int placeholderDevice;
}

extern "C" {

ZJ_PLACEHOLDER void* vxwCreateRarpDevice(const char* name) {
    ZJ_PLACEHOLDER_RAN(vxwCreateRarpDevice);
    return &placeholderDevice;
}

ZJ_PLACEHOLDER int brantle_ipv6MgrInit(void) {
    ZJ_PLACEHOLDER_RAN(brantle_ipv6MgrInit);
    return 0;
}

ZJ_PLACEHOLDER int brantle_ipv6MgrActv(void) {
    ZJ_PLACEHOLDER_RAN(brantle_ipv6MgrActv);
    return 0;
}

ZJ_PLACEHOLDER int brantle_dhcpv6Init(void) {
    ZJ_PLACEHOLDER_RAN(brantle_dhcpv6Init);
    return 0;
}

ZJ_PLACEHOLDER int zj_bootp_init(void) {
    ZJ_PLACEHOLDER_RAN(zj_bootp_init);
    return 0;
}

ZJ_PLACEHOLDER int AppDdnsStart(void) {
    ZJ_PLACEHOLDER_RAN(AppDdnsStart);
    return 0;
}

}  // extern "C"
