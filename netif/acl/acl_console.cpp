// Debug-console command "acl": shows the host access list or sets one of its entries, the
// way a configurator writes the list.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "netif/netif.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "stack/sockets/socket_api.h"

namespace {

constexpr uint32_t kNoAddress = 0xffffffffu;   // what inet_addr answers for bad text

void show() {
    for (uint32_t i = 0; i < ACL_ENTRIES; ++i) {
        uint8_t e[ACL_ENTRY_BYTES];
        if (dmGetStruct(pellKeyAccessListEntries, e, sizeof e, i) < 0) {
            kkprintf("acl: entry %u unreadable\n", unsigned(i));
            return;
        }
        kkprintf("acl: %u %u.%u.%u.%u %u.%u.%u.%u\n", unsigned(i), e[0], e[1], e[2], e[3], e[4],
                 e[5], e[6], e[7]);
    }
}

// acl [INDEX A.B.C.D M.M.M.M]; address 0.0.0.0 clears the entry.
int aclCommand(const char* args) {
    unsigned index = 0;
    char address[16] = {}, mask[16] = {};
    if (sscanf(args, "%u %15s %15s", &index, address, mask) != 3) {
        show();
        return 0;
    }
    const uint32_t a = vx::inet_addr(address), m = vx::inet_addr(mask);
    if (index >= ACL_ENTRIES || (a == kNoAddress && std::strcmp(address, "255.255.255.255") != 0)) {
        kkprintf("acl: bad entry\n");
        return -1;
    }
    uint8_t e[ACL_ENTRY_BYTES];
    std::memcpy(e, &a, 4);
    std::memcpy(e + 4, &m, 4);
    if (dmSetStruct(pellKeyAccessListEntries, e, sizeof e, index) < 0) {
        kkprintf("acl: refused, errno 0x%x\n", unsigned(errno));
        return -1;
    }
    kkprintf("acl: set\n");
    return 0;
}

}  // namespace

ZJ_CTOR(registerAclCommands) {
    dbgConsoleAddCommand("acl", "acl [INDEX A.B.C.D M.M.M.M]: show or set a host access-list entry",
                         aclCommand);
}
