// Task "pellResCfg": keeps the resolver's parameters (name servers, domain names, search
// suffixes) in step with the IPv4 configuration keys, running reconfigResolver at start and
// after every change of a watched key.
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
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
// A change of one of these keys wakes the task. The list is wider than what reconfigResolver reads
// directly, so a key that should trigger a rebuild must be added here even if its value is used
// elsewhere.
constexpr uint32_t kWatched[] = {pellKeyTcpConfigTCPIPv6State, cKeyTcpPrimaryDns, cKeyTcpSecondaryDns,
                                 cKeyTcpDomainName, pellKeyTcpConfigTCPIPState, cKeyTcpDnsSuffixesStored,
                                 cKeyTcpDnsSuffixes};
uint32_t g_logModule = 0;

int emptyModuleTest(void) { return 0; }

// Writes the address under key as dotted text. The output is emptied first, so a failed read and a
// stored address of 0 both leave an empty string, which the caller takes as "no server".
void serverText(uint32_t key, char* out) {
    uint32_t a = 0;
    out[0] = 0;
    if (dmGetIpAddr(key, &a, 0) >= 0 && a != 0) vx::inet_ntoa_b(vx::in_addr{a}, out);
}

}  // namespace

// Builds a complete new parameter set from the keys and hands it to the resolver only when it
// differs from the current one. Because next starts zeroed, a value that has gone from the keys is
// also cleared in the resolver.
extern "C" int reconfigResolver(void) {
    RESOLV_PARAMS now{}, next{};
    brantle_resolvParamsGet(&now);
    // The query order is the one setting carried over from the resolver; without this copy each
    // update would reset it to zero.
    next.queryOrder = now.queryOrder;
    const uint32_t v4State = dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0);
    const bool v4 = v4State != 0;
    // The IPv6 domain and servers come first once the IPv6 manager provides them.
    char domain[RESOLV_NAME_BYTES] = {};
    if (v4 && dmGetString(cKeyTcpDomainName, domain, sizeof domain, 0) >= 0 && domain[0])
        std::memcpy(next.domainName[1], domain, sizeof domain);
    // s advances only past a slot that was filled, so the list has no gaps: with no primary
    // address, the secondary one is written to server[0].
    int s = 0;
    if (v4) {
        serverText(cKeyTcpPrimaryDns, next.server[s]);
        if (next.server[s][0]) kkprintf("%d dn[%d] addr set: %s\n", 4, s, next.server[s]), ++s;
        serverText(cKeyTcpSecondaryDns, next.server[s]);
        if (next.server[s][0]) kkprintf("%d dn[%d] addr set: %s\n", 4, s, next.server[s]), ++s;
    }
    // The suffix entries are UTF-16 (big-endian) text of ASCII names.
    for (uint32_t i = 0; i < RESOLV_SEARCH_ENTRIES; ++i) {
        uint8_t entry[RESOLV_NAME_BYTES] = {};
        const int n = dmGetUniCode(cKeyTcpDnsSuffixes, entry, sizeof entry, i);
        // A failed read gives a negative n and skips the loop, leaving the entry empty. The bytes
        // 00 6C 00 61 become "la"; a zero or non-ASCII unit ends the name, and an odd last byte is
        // ignored.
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
        // The handle's resources are cleared and added again before each wait, so the events
        // object is registered once per pass instead of piling up.
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, events, ZK_MODE_READ);
        if (zkBlock(handle, nullptr) != ZK_ST_OK) {
            // The one-tick pause keeps a wait that fails repeatedly from taking the processor.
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

// Stores a suffix entry as configuration code does (UTF-16, big-endian): 0 or -1.
extern "C" int resolverSuffixSet(uint32_t index, const char* text) {
    uint8_t entry[RESOLV_NAME_BYTES] = {};
    // A null text counts as an empty one and stores just the terminator, which reconfigResolver
    // reads back as no suffix.
    const size_t n = text ? std::strlen(text) : 0;
    // The size includes the two-byte terminator: "lan" needs 3 * 2 + 2 = 8 bytes. Text that does
    // not fit is refused, not cut.
    if (n * 2 + 2 > sizeof entry || index >= RESOLV_SEARCH_ENTRIES) return -1;
    // Only the low byte of each pair is written; the high byte stays zero from the initialiser.
    for (size_t i = 0; i < n; ++i) entry[2 * i + 1] = uint8_t(text[i]);
    return dmSetUniCode(cKeyTcpDnsSuffixes, entry, uint32_t(n * 2 + 2), index) >= 0 ? 0 : -1;
}

extern "C" int resolverCfgInit(void) {
    zkLogModuleRegister(&g_logModule, "Resolver Config Util", emptyModuleTest);
    int id = 0;
    kkprintf("reconfigResolver: start thread with %d stack\n", kTaskStack);
    // Success means only that the thread was created. The first configuration runs in that thread,
    // so it may not be done when this returns.
    return zkOSThreadCreate(&id, "pellResCfg", kTaskPriority, kTaskStack, dnsResolverCfgTask, nullptr) ==
                   ZK_ST_OK
               ? 0
               : -1;
}
