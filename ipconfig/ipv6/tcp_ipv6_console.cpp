// Debug-console command "ipv6": the address table as its key holds it, the IPv6 state and
// DNS servers, and the manual-address request a user makes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"
#include "config/tm/tm.h"
#include "dhcp/rtsol/rtsol.h"
#include "ipconfig/ipv6/ipv6_info.h"
#include "ipconfig/ipv6/tcp_ipv6.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/sockets/sockets.h"

using namespace ipv6mgr;

namespace {

// Prints the IPv6 configuration and changes parts of it on request. command() picks a branch by
// the first word, and input that matches no branch ends in show(), which reads the stored keys
// directly. info() instead goes through the ipv6Get* calls, so it prints live records rather than
// stored ones. Changes take three routes: the domain is committed in a transaction session, a
// manual address is passed on as a request, and router solicitation is restarted directly. The
// code here keeps no state between commands.
void show() {
    kkprintf("ipv6: state %u policy %u slaac %u dhcpv6 %d\n",
             unsigned(dmGetUint32D(pellKeyTcpConfigTCPIPv6State, 0, 0)),
             unsigned(dmGetUint32D(cKeyIpv6DhcpPolicy, 1, 0)), unsigned(dmGetUint32D(cKeyIpv6Slaac, 1, 0)),
             tcpDHCPv6GetState());
    for (uint32_t i = 0; i < kTableSlots; ++i) {
        Entry e{};
        // A slot that cannot be read is skipped like a free one, so gaps in the printed slot
        // numbers are normal.
        if (dmGetStruct(cKeyTcpIpv6Addresses, &e, sizeof e, i) < 0 || e.type == kTypeFree) continue;
        char text[vx::INET6_ADDRSTRLEN] = {};
        vx::inet_ntop(vx::AF_INET6, e.address, text, sizeof text);
        kkprintf("ipv6: slot %u %s/%u type %d state %d\n", unsigned(i), text, unsigned(e.prefix),
                 int(e.type), int(e.state));
    }
    char domain[257] = {};
    dmGetString(cKeyIpv6DomainName, domain, sizeof domain, 0);
    kkprintf("ipv6: domain %s\n", domain[0] ? domain : "-");
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t a[16] = {};
        // An unset server reads as the zero address and is left out; the index printed is the
        // element of the key, not a running count.
        if (dmGetStruct(cKeyIpv6DnsServers, a, sizeof a, i) < 0 || zeroAddress(a)) continue;
        char text[vx::INET6_ADDRSTRLEN] = {};
        vx::inet_ntop(vx::AF_INET6, a, text, sizeof text);
        kkprintf("ipv6: dns %u %s\n", unsigned(i), text);
    }
}

// Returns either a literal or the caller's buffer, so the result lives no longer than text. Two
// lifetimes in one print call need two buffers, or the second would overwrite the first.
const char* lifetime(int32_t seconds, char (&text)[16]) {
    if (seconds == IPV6_INFO_INFINITE) return "infinite";
    std::snprintf(text, sizeof text, "%d", int(seconds));
    return text;
}

// What the management interfaces are told: addresses, default routers, prefixes.
void info() {
    char text[vx::INET6_ADDRSTRLEN] = {}, v[16], p[16];
    Ipv6AddrInfo a[20];
    // A count of -1 skips the loop and still appears in the summary line, which tells a stack that
    // cannot be asked from one with no records (0). Records beyond the 20 asked for are not shown.
    const int na = ipv6GetIPv6Info(a, 20);
    for (int k = 0; k < na; ++k) {
        vx::inet_ntop(vx::AF_INET6, a[k].address, text, sizeof text);
        kkprintf("ipv6 info: address %s/%u origin %d state %d valid %s preferred %s\n", text,
                 unsigned(a[k].prefixLength), int(a[k].origin), int(a[k].state),
                 lifetime(a[k].validLifetime, v), lifetime(a[k].preferredLifetime, p));
    }
    Ipv6RouterInfo r[20];
    const int nr = ipv6GetIPv6RouterInfo(r, 20);
    for (int k = 0; k < nr; ++k) {
        vx::inet_ntop(vx::AF_INET6, r[k].address, text, sizeof text);
        kkprintf("ipv6 info: router %s lifetime %s\n", text, lifetime(r[k].lifetime, v));
    }
    Ipv6PrefixInfo f[20];
    const int nf = ipv6GetIPv6PrefixInfo(f, 20);
    for (int k = 0; k < nf; ++k) {
        vx::inet_ntop(vx::AF_INET6, f[k].prefix, text, sizeof text);
        kkprintf("ipv6 info: prefix %s/%u valid %s\n", text, unsigned(f[k].prefixLength),
                 lifetime(f[k].validLifetime, v));
    }
    kkprintf("ipv6 info: %d addresses %d routers %d prefixes\n", na, nr, nf);
}

// The IPv6 domain in a configuration session of its own, as a user at the printer sets it.
int setDomain(const char* name) {
    uint32_t status = 0;
    TmSessionOwner session(TM_CFG_USER | TM_MODE_READ_WRITE, &status);
    if (!session) return kkprintf("ipv6: no configuration session (status 0x%x)\n", unsigned(status)), -1;
    char value[256] = {};
    std::snprintf(value, sizeof value, "%s", name);
    // The stored length includes the terminator: "lan" is passed as 4 bytes, an empty name as 1.
    // Names over 255 characters were cut by the snprintf above. The value is only staged here;
    // commit() below makes it take effect.
    uint32_t r = tmSetValue(session.get(), cKeyIpv6DomainName, value, uint32_t(std::strlen(value) + 1), 0, 0);
    if (r != TM_OK) return kkprintf("ipv6: domain refused (0x%x)\n", unsigned(r)), -1;
    r = session.commit(&status);
    if (r != TM_OK) return kkprintf("ipv6: domain commit refused (0x%x)\n", unsigned(r)), -1;
    kkprintf("ipv6: domain committed\n");
    return 0;
}

// ipv6 | ipv6 info | ipv6 manual ADDRESS/PREFIX | ipv6 rtsol ARGUMENTS | ipv6 domain NAME
int command(const char* args) {
    char word[16] = {}, arg[300] = {};
    // The widths are one less than the buffers, leaving room for the terminator. Empty input gives
    // a negative n, hence the n >= 1 tests ahead of each use of word. arg stops at the first
    // blank.
    const int n = std::sscanf(args, "%15s %299s", word, arg);
    // "domain" without a name passes an empty string on, while "manual" without an address fails
    // its n == 2 test and falls through to show().
    if (n >= 1 && std::strcmp(word, "domain") == 0) return setDomain(n == 2 ? arg : "");
    if (n >= 1 && std::strcmp(word, "info") == 0) return info(), 0;
    if (n >= 1 && std::strcmp(word, "rtsol") == 0) {
        // Router solicitation again, with the options given (the manager passes none).
        const char* options = std::strstr(args, "rtsol") + 5;
        while (*options == ' ') ++options;
        // The old client task has to be gone before a new one starts, so the loop polls for its
        // name, for at most 100 ticks. The start is attempted after that even if the task is still
        // there, and rc tells the outcome.
        rtsolStop();
        for (int k = 0; k < 100 && taskNameToId("tRtSol") > 0; ++k) taskDelay(1);
        const int rc = rtsolStart(options);
        kkprintf("ipv6: rtsol %s %s\n", options, rc == 0 ? "started" : "refused");
        return rc;
    }
    if (n == 2 && std::strcmp(word, "manual") == 0) {
        uint8_t address[16] = {};
        char* slash = std::strchr(arg, '/');
        // "2001:db8::5/48" gives 48, and an address without a slash gets 64. The slash is then
        // overwritten with a terminator, because inet_pton refuses text with a prefix behind the
        // address.
        const auto prefix = uint16_t(slash ? std::atoi(slash + 1) : 64);
        if (slash) *slash = 0;
        if (vx::inet_pton(vx::AF_INET6, arg, address) != 1) return kkprintf("ipv6: bad address\n"), -1;
        // The address "::" is sent with status 0, which asks for the manual address to be removed.
        const bool ok = ipv6SetManualAddress(address, prefix, zeroAddress(address) ? 0 : 1) == 0;
        kkprintf(ok ? "ipv6: manual %s requested\n" : "ipv6: manual %s refused\n", arg);
        return ok ? 0 : -1;
    }
    show();
    return 0;
}

}  // namespace

// command() receives the text behind "ipv6": its first word is already the subcommand.
ZJ_CTOR(registerIpv6Command) {
    dbgConsoleAddCommand("ipv6", "ipv6 | ipv6 info | ipv6 manual ADDRESS/PREFIX | ipv6 rtsol [-d|-D] [-m DELAY] IF | ipv6 domain NAME: the IPv6 configuration", command);
}
