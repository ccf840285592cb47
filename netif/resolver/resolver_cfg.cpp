// Task "pellResCfg": keeps the resolver's parameters (name servers, domain names, search
// suffixes) in step with the IPv4 and IPv6 configuration keys, running reconfigResolver at
// start and after every change of a watched key.
#include <cstdio>
#include <cstring>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/zk/zk.h"
#include "stack/sockets/dns_resolver.h"
#include "stack/sockets/sockets.h"

namespace {

constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 98304;
// In the order of the watched list: IPv6 domain, IPv6 servers and state; the IPv4 servers,
// domain and state; the stored and the expanded suffix list.
constexpr uint32_t kWatched[] = {cKeyIpv6DomainName, cKeyIpv6DnsServers, pellKeyTcpConfigTCPIPv6State,
                                 cKeyTcpPrimaryDns, cKeyTcpSecondaryDns, cKeyTcpDomainName,
                                 pellKeyTcpConfigTCPIPState, cKeyTcpDnsSuffixesStored, cKeyTcpDnsSuffixes};
constexpr int kIpv6AddressBytes = 16;
uint32_t g_logModule = 0;

int emptyModuleTest(void) { return 0; }

void serverText(uint32_t key, char* out) {
    uint32_t a = 0;
    out[0] = 0;
    if (dmGetIpAddr(key, &a, 0) >= 0 && a != 0) vx::inet_ntoa_b(vx::in_addr{a}, out);
}

// Element index of the IPv6 server key as text; "" when it is unset (all zeros) or unreadable
// (a module without the IPv6 manager has no such key).
void server6Text(uint32_t index, char* out) {
    uint8_t a[kIpv6AddressBytes] = {};
    out[0] = 0;
    if (dmGetStruct(cKeyIpv6DnsServers, a, sizeof a, index) != kIpv6AddressBytes) return;
    bool any = false;
    for (uint8_t b : a) any = any || b != 0;
    if (any) vx::inet_ntop(vx::AF_INET6, a, out, RESOLV_SERVER_BYTES);
}

// Appends a server when set, and prints it in the resolver's trace.
void addServer(RESOLV_PARAMS& p, int* count, int family, const char* text) {
    if (!text[0] || *count >= RESOLV_SERVERS) return;
    std::snprintf(p.server[*count], RESOLV_SERVER_BYTES, "%s", text);
    kkprintf("%d dn[%d] addr set: %s\n", family, *count, text);
    ++*count;
}

// The stored suffix list written again by the configurator that set it last, so that the
// configuration manager's commit gives the entries from it (they are not kept over a restart).
void reapplyStoredSuffixes(uint32_t v4State) {
    if (dmGetUint32D(cKeyTcpDnsSuffixReapply, 0, 0) != 1 || v4State != 1) return;
    uint8_t list[RESOLV_NAME_BYTES] = {};
    if (dmGetUniCode(cKeyTcpDnsSuffixesStored, list, sizeof list, 0) <= 0 || list[0] == 0) return;
    uint32_t configurator = 0;
    {
        TmSessionOwner ask(TM_CFG_INTERNAL | TM_MODE_READ_ONLY);
        if (!ask) return;
        tmSessionObject_t o{};
        o.key = cKeyTcpDnsSuffixesStored;
        configurator = dataObjAttrLibGet(ask.get(), &o) & ~uint32_t(TM_MODE_MASK | TM_CFG_FLAG);
    }
    if (configurator == 0) configurator = TM_CFG_DEFAULT;
    uint32_t status = 0;
    TmSessionOwner again(configurator | TM_CFG_FLAG | TM_MODE_READ_WRITE, &status);
    if (!again) return;
    if (tmSetValue(again.get(), cKeyTcpDnsSuffixesStored, list, sizeof list, 0, 0) != TM_OK) return;
    if (again.commit(&status) != TM_OK) {
        kkprintf("reconfigResolver: the stored suffix list was not applied (0x%x)\n", unsigned(status));
        return;
    }
    dmSetUint32(cKeyTcpDnsSuffixReapply, 0, 0);
}

}  // namespace

extern "C" int reconfigResolver(void) {
    RESOLV_PARAMS now{}, next{};
    brantle_resolvParamsGet(&now);
    next.queryOrder = now.queryOrder;
    const uint32_t v4State = dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0);
    reapplyStoredSuffixes(v4State);
    const bool v4 = v4State != 0;
    // IPv6 counts only in its configured state (1); a module without it has no state key.
    const bool v6 = dmGetUint32D(pellKeyTcpConfigTCPIPv6State, 0, 0) == 1;
    // The record's first domain is the IPv6 one, its second the IPv4 one (which the cache
    // qualifies short names with).
    char domain[RESOLV_NAME_BYTES] = {};
    if (v6 && dmGetString(cKeyIpv6DomainName, domain, sizeof domain, 0) >= 0 && domain[0])
        std::memcpy(next.domainName[0], domain, sizeof domain);
    std::memset(domain, 0, sizeof domain);
    if (v4 && dmGetString(cKeyTcpDomainName, domain, sizeof domain, 0) >= 0 && domain[0])
        std::memcpy(next.domainName[1], domain, sizeof domain);
    // Servers in this order, each when set: IPv6 server 1, IPv4 primary, IPv6 server 2, IPv4
    // secondary.
    char text[RESOLV_SERVER_BYTES];
    int s = 0;
    if (v6) server6Text(0, text), addServer(next, &s, 6, text);
    if (v4) serverText(cKeyTcpPrimaryDns, text), addServer(next, &s, 4, text);
    if (v6) server6Text(1, text), addServer(next, &s, 6, text);
    if (v4) serverText(cKeyTcpSecondaryDns, text), addServer(next, &s, 4, text);
    // The suffix entries are UTF-16 (big-endian) text of ASCII names.
    for (uint32_t i = 0; i < RESOLV_SEARCH_ENTRIES; ++i) {
        uint8_t entry[RESOLV_NAME_BYTES] = {};
        const int n = dmGetUniCode(cKeyTcpDnsSuffixes, entry, sizeof entry, i);
        for (int c = 0, out = 0; c + 1 < n && out < RESOLV_NAME_BYTES - 1; c += 2) {
            const uint16_t unit = uint16_t(entry[c] << 8 | entry[c + 1]);
            if (unit == 0 || unit > 0x7F) break;
            next.search[i][out++] = char(unit);
        }
    }
    if (std::memcmp(&now, &next, sizeof now) != 0) brantle_resolvParamsSet(&next);
    return 0;
}

namespace {

void dnsResolverCfgTask(void*) {
    reconfigResolver();
    zkHandle_t* handle = nullptr;
    brantle_resource_t* events = nullptr;
    if (zkHandleCreate(&handle) != ZK_ST_OK || zkEventOpen(&events) != ZK_ST_OK) return;
    for (uint32_t k : kWatched) zkEventRegister(events, k);
    for (;;) {
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, events, ZK_MODE_READ);
        if (zkBlock(handle, nullptr) != ZK_ST_OK) {
            taskDelay(1);
            continue;
        }
        zkEventRecord_t r{};
        if (zkEventRead(events, &r) != ZK_ST_OK) continue;
        for (uint32_t k : kWatched)
            if (r.key == k) {
                reconfigResolver();
                break;
            }
    }
}

}  // namespace

// A suffix entry as configuration code stores it (UTF-16, big-endian, with its terminator).
extern "C" int resolverSuffixEntry(const char* text, uint8_t* entry, uint32_t* length) {
    const size_t n = text ? std::strlen(text) : 0;
    if (!entry || !length || n * 2 + 2 > RESOLV_NAME_BYTES) return -1;
    std::memset(entry, 0, RESOLV_NAME_BYTES);
    for (size_t i = 0; i < n; ++i) entry[2 * i + 1] = uint8_t(text[i]);
    *length = uint32_t(n * 2 + 2);
    return 0;
}

extern "C" int resolverSuffixSet(uint32_t index, const char* text) {
    uint8_t entry[RESOLV_NAME_BYTES];
    uint32_t length = 0;
    if (index >= RESOLV_SEARCH_ENTRIES || resolverSuffixEntry(text, entry, &length) != 0) return -1;
    return dmSetUniCode(cKeyTcpDnsSuffixes, entry, length, index) >= 0 ? 0 : -1;
}

extern "C" int resolverCfgInit(void) {
    zkLogModuleRegister(&g_logModule, "Resolver Config Util", emptyModuleTest);
    int id = 0;
    kkprintf("reconfigResolver: start thread with %d stack\n", kTaskStack);
    return zkOSThreadCreate(&id, "pellResCfg", kTaskPriority, kTaskStack, dnsResolverCfgTask, nullptr) ==
                   ZK_ST_OK
               ? 0
               : -1;
}
