// Debug-console command "ipv6": the address table as its key holds it, the IPv6 state and
// DNS servers, and the manual-address request a user makes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_ipv6.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "stack/sockets/sockets.h"

using namespace ipv6mgr;

namespace {

void show() {
    kkprintf("ipv6: state %u policy %u slaac %u dhcpv6 %d\n",
             unsigned(dmGetUint32D(pellKeyTcpConfigTCPIPv6State, 0, 0)),
             unsigned(dmGetUint32D(cKeyIpv6DhcpPolicy, 1, 0)), unsigned(dmGetUint32D(cKeyIpv6Slaac, 1, 0)),
             tcpDHCPv6GetState());
    for (uint32_t i = 0; i < kTableSlots; ++i) {
        Entry e{};
        if (dmGetStruct(cKeyTcpIpv6Addresses, &e, sizeof e, i) < 0 || e.type == kTypeFree) continue;
        char text[vx::INET6_ADDRSTRLEN] = {};
        vx::inet_ntop(vx::AF_INET6, e.address, text, sizeof text);
        kkprintf("ipv6: slot %u %s/%u type %d state %d\n", unsigned(i), text, unsigned(e.prefix),
                 int(e.type), int(e.state));
    }
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t a[16] = {};
        if (dmGetStruct(cKeyIpv6DnsServers, a, sizeof a, i) < 0 || zeroAddress(a)) continue;
        char text[vx::INET6_ADDRSTRLEN] = {};
        vx::inet_ntop(vx::AF_INET6, a, text, sizeof text);
        kkprintf("ipv6: dns %u %s\n", unsigned(i), text);
    }
}

// ipv6 | ipv6 manual ADDRESS/PREFIX
int command(const char* args) {
    char word[16] = {}, arg[64] = {};
    const int n = std::sscanf(args, "%15s %63s", word, arg);
    if (n == 2 && std::strcmp(word, "manual") == 0) {
        uint8_t address[16] = {};
        char* slash = std::strchr(arg, '/');
        const auto prefix = uint16_t(slash ? std::atoi(slash + 1) : 64);
        if (slash) *slash = 0;
        if (vx::inet_pton(vx::AF_INET6, arg, address) != 1) return kkprintf("ipv6: bad address\n"), -1;
        const bool ok = ipv6SetManualAddress(address, prefix, zeroAddress(address) ? 0 : 1) == 0;
        kkprintf(ok ? "ipv6: manual %s requested\n" : "ipv6: manual %s refused\n", arg);
        return ok ? 0 : -1;
    }
    show();
    return 0;
}

}  // namespace

ZJ_CTOR(registerIpv6Command) {
    dbgConsoleAddCommand("ipv6", "ipv6 | ipv6 manual ADDRESS/PREFIX: the IPv6 configuration", command);
}
