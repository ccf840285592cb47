// The IPv6 manager's keys (component 0x50) and their validators.
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/ipv6/tcp_ipv6.h"

using namespace ipv6mgr;

namespace {

// The create calls below get pointers to these members, so the object has static storage. The
// starting values of the numbers repeat the initial values given in create_ipv6_keys and should
// change together with them.
struct Store {
    uint32_t policy = 1, state = 0, reg = 0, ack = 0, changes = 0, slaac = 1, dhcpInUse = 0;
    Entry table[kTableSlots] = {};
    Entry manual = {};
    uint8_t dhcpCache[5][28] = {};
    char domain[256] = {};
    uint8_t dns[2][16] = {};
    uint8_t command[16] = {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
} g_store;

// True for the unspecified address, the loopback address ::1 and multicast, whose first byte is
// 0xff. Link-local addresses are left to the callers, because the address table may hold one.
bool unusable(const uint8_t* a) {
    static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return zeroAddress(a) || sameAddress(a, loop) || a[0] == 0xff;
}

}  // namespace

extern "C" {

// The range tests come before the shortcut for empty entries, so even a free entry needs a state
// of 0 or 1 and a prefix of at most 128.
int ipv6MgrValAddr(uint32_t, const void* value) {
    Entry e;
    std::memcpy(&e, value, sizeof e);
    if (e.state < 0 || e.state > 1 || e.type < 0 || e.type > kTypeManual || e.prefix > 128) return -1;
    // An empty entry frees its slot.
    if (e.type == kTypeFree || (zeroAddress(e.address) && e.state == 0)) return 0;
    if (unusable(e.address)) return -1;
    // fe80::1 passes in a link-local entry but not in a manual, stateless or leased one.
    if (linkLocal(e.address) && e.type != kTypeLinkLocal) return -1;
    return 0;
}

int ipv6MgrValDNS(uint32_t, const void* value) {
    const auto* a = static_cast<const uint8_t*>(value);
    if (zeroAddress(a)) return 0;   // an empty server slot
    return unusable(a) || linkLocal(a) ? -1 : 0;
}

// Judges the 28-byte record by its leading address alone; the bytes after it are not checked.
int ipv6MgrValDHCP(uint32_t, const void* value) {
    const auto* a = static_cast<const uint8_t*>(value);
    if (zeroAddress(a)) return 0;   // a free cache slot
    return a[0] == 0xff || linkLocal(a) ? -1 : 0;
}

// An empty name passes, so that the domain can be cleared. For another name only a result of
// exactly 1 from the domain check means valid.
int ipv6MgrVal(uint32_t, const void* value) {
    const char* name = static_cast<const char*>(value);
    return name[0] == 0 || tcpMgrValidateDomainName(name) == 1 ? 0 : -1;
}

// A failed key is counted and the rest are still made, so one failure does not take the other keys
// away. The result is -1 if there was at least one.
int create_ipv6_keys(void) {
    Store& s = g_store;
    int bad = 0;
    auto u32 = [&](uint32_t key, uint32_t* v, uint32_t initial) {
        if (dmCreateUint32(key, dmGetDefault, dmSetDefault, dmValDefault, initial, v, 1) != 0) ++bad;
    };
    u32(cKeyIpv6DhcpPolicy, &s.policy, 1);
    u32(pellKeyTcpConfigTCPIPv6State, &s.state, 0);
    u32(cKeyTcpIpv6AppRegistration, &s.reg, 0);
    u32(cKeyTcpIpv6AppAck, &s.ack, 0);
    u32(cKeyIpv6AddressChanges, &s.changes, 0);
    u32(cKeyIpv6Slaac, &s.slaac, 1);
    u32(cKeyTcpDhcpv6InUse, &s.dhcpInUse, 0);
    Entry none{};
    uint8_t zero28[28] = {}, zero16[16] = {};
    // One instance for each table slot: publish() writes slot i to instance i, and the task reads
    // it back the same way when it starts.
    if (dmCreateStruct(cKeyTcpIpv6Addresses, dmGetDefaultArray, dmSetDefaultArray, ipv6MgrValAddr,
                       &none, sizeof none, s.table, kTableSlots) != 0) ++bad;
    if (dmCreateStruct(cKeyIpv6ManualRequest, dmGetDefault, dmSetDefault, ipv6MgrValAddr, &none,
                       sizeof none, &s.manual, 1) != 0) ++bad;
    if (dmCreateStruct(cKeyIpv6DhcpCache, dmGetDefaultArray, dmSetDefaultArray, ipv6MgrValDHCP,
                       zero28, sizeof zero28, s.dhcpCache, 5) != 0) ++bad;
    if (dmCreateStruct(cKeyIpv6DnsServers, dmGetDefaultArray, dmSetDefaultArray, ipv6MgrValDNS,
                       zero16, sizeof zero16, s.dns, 2) != 0) ++bad;
    // The same array is the initial value and the storage, so the key starts with the bytes given
    // in Store.
    if (dmCreateStruct(cKeyIpv6MgrCommand, dmGetDefault, dmSetDefault, dmValDefault, s.command,
                       sizeof s.command, s.command, 1) != 0) ++bad;
    if (dmCreateString(cKeyIpv6DomainName, dmGetDefault, dmSetDefault, ipv6MgrVal, "",
                       sizeof s.domain, s.domain, 1) != 0) ++bad;
    return bad ? -1 : 0;
}

}  // extern "C"
