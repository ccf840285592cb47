// The IPv6 manager's answers to the management interfaces: the LAN port's addresses from the
// stack's interface list with the address table's origin and state, and the routers and
// prefixes the stack learnt from advertisements.
#include "ipconfig/ipv6/ipv6_info.h"

#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"
#include "ipconfig/ipv6/tcp_ipv6.h"
#include "stack/netcfg/netcfg_ipv6.h"
#include "stack/netcfg/netcfg_routes.h"
#include "stack/sockets/ifi_info.h"

using namespace ipv6mgr;

namespace {

constexpr int kAfInet6 = 28;
constexpr int kMaxRoutes = 32;
constexpr uint32_t kTentative = 0x40;   // the stack's flag of an address under DAD

// The callers zero the buffer before the call, so a lookup that writes nothing still reads as an
// empty name and fails.
bool lanName(char (&name)[16]) { return tcpGetFpDev(name, sizeof name) == 0 && name[0]; }

}  // namespace

extern "C" {

// Returns the number of records written, or -1 for a null buffer, a max below 1 or no LAN name.
// The interface list decides what is reported, so a table entry whose address is not on the
// interface is left out.
int ipv6GetIPv6Info(Ipv6AddrInfo* out, int max) {
    char name[16] = {};
    if (!out || max <= 0 || !lanName(name)) return -1;
    Table table;
    // The table is read through its keys, which publish() fills, and not from the manager's
    // memory. A slot that cannot be read counts as empty.
    for (uint32_t i = 0; i < kTableSlots; ++i)
        if (dmGetStruct(cKeyTcpIpv6Addresses, &table.slots[i], sizeof(Entry), i) < 0) table.slots[i] = Entry{};
    ifi_info* list = get_ifi_info(kAfInet6, IFI_FLAG_ALIASES | IFI_FLAG_NO_LOOPBACK);
    int filled = 0;
    for (ifi_info* e = list; e && filled < max; e = e->ifi_next) {
        if (std::strcmp(e->ifi_name, name) != 0 || !e->ifi_addr) continue;
        Ipv6AddrInfo& r = out[filled++];
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.address, reinterpret_cast<const vx::sockaddr_in6*>(e->ifi_addr)->sin6_addr.s6_addr, 16);
        // encodeMessage clears the same two bytes, so the lookup below needs them cleared here
        // too: fe80:4::1 becomes fe80::1.
        if (linkLocal(r.address)) r.address[2] = r.address[3] = 0;   // no embedded scope
        r.prefixLength = e->ifi_prefixlen;
        r.validLifetime = e->ifi_vltime;
        r.preferredLifetime = e->ifi_pltime;
        Entry found{};
        int index = -1;
        table.matchByAddress(r.address, &found, &index);
        if (index >= 0) {   // the entry's state may be any of its DAD codes
            r.origin = found.type;
            r.state = found.state;
        } else {
            r.origin = 0;
            // The table does not know this address, so the stack's flag gives the state: 0 while
            // DAD runs, otherwise 1.
            r.state = (e->ifi_addrflags & kTentative) ? 0 : 1;
        }
    }
    free_ifi_info(list);
    return filled;
}

int ipv6GetIPv6RouterInfo(Ipv6RouterInfo* out, int max) {
    char name[16] = {};
    if (!out || max <= 0 || !lanName(name)) return -1;
    // The array bounds the answer: a max of 100 still gives at most 32 records.
    NetcfgRoute6 routes[kMaxRoutes];
    const int n = netcfgIpv6RaRoutes(name, routes, kMaxRoutes);
    if (n < 0) return -1;
    int filled = 0;
    for (int k = 0; k < n && filled < max; ++k) {
        // A router is a route with prefix length 0 and a gateway. ipv6GetIPv6PrefixInfo tests for
        // the reverse, so a route with both a length and a gateway appears in neither answer.
        if (routes[k].prefixLength != 0 || zeroAddress(routes[k].gateway)) continue;
        Ipv6RouterInfo& r = out[filled++];
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.address, routes[k].gateway, 16);
        r.lifetime = routes[k].expires;
        r.metric = routes[k].metric;
        r.ifIndex = netcfgIfIndex(name);
    }
    return filled;
}

int ipv6GetIPv6PrefixInfo(Ipv6PrefixInfo* out, int max) {
    char name[16] = {};
    if (!out || max <= 0 || !lanName(name)) return -1;
    NetcfgRoute6 routes[kMaxRoutes];
    const int n = netcfgIpv6RaRoutes(name, routes, kMaxRoutes);
    if (n < 0) return -1;
    int filled = 0;
    for (int k = 0; k < n && filled < max; ++k) {
        // Only on-link routes count as prefixes: they have a length and no gateway.
        if (routes[k].prefixLength == 0 || !zeroAddress(routes[k].gateway)) continue;
        Ipv6PrefixInfo& p = out[filled++];
        std::memset(&p, 0, sizeof p);
        std::memcpy(p.prefix, routes[k].destination, 16);
        p.prefixLength = uint16_t(routes[k].prefixLength);
        p.validLifetime = routes[k].expires;
        p.ifIndex = netcfgIfIndex(name);
    }
    return filled;
}

// Only leaves a request under the key; the manager's task takes it up later in
// handleManualRequest, so a return of 0 does not mean that the address is in use. An all-zero
// address with status 0 passes the key's validator and removes the present manual address.
int ipv6SetManualAddress(const uint8_t* address, uint16_t prefix, uint8_t status) {
    if (!address) return -1;
    Entry r{};
    std::memcpy(r.address, address, 16);
    r.prefix = prefix;
    r.state = int8_t(status);
    r.type = kTypeManual;
    return dmSetStruct(cKeyIpv6ManualRequest, &r, sizeof r, 0) < 0 ? -1 : 0;
}

}  // extern "C"
