// The DHCPv6 configurator glue: starts and stops the client for the IPv6 manager, keeps the
// cache of leased addresses, programs one at a time into the stack and lets DAD decide
// (declining a duplicate and trying the next), and stores what a Reply carried.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/lm/lm.h"
#include "config/nm/nm.h"
#include "config/tm/tm.h"
#include "dhcp/v6/dhcp6_wire.h"
#include "dhcp/v6/dhcp6c.h"
#include "ipconfig/ipv6/tcp_ipv6.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "services/buildinfo/buildinfo.h"
#include "stack/select/select.h"

using namespace ipv6mgr;

namespace {

constexpr int kSlots = 5, kPriority = 56, kNaIaid = 2, kSessionTries = 10;
constexpr int kStateful = 0x91, kInfoOnly = 0x95;

// zkInaddr6pl_t: the cache entry.
struct CacheEntry {
    uint8_t address[16];
    uint16_t prefix;
    uint8_t pad[2];
    uint32_t valid;
    uint32_t preferred;
};
static_assert(sizeof(CacheEntry) == 28, "the stored layout");

std::mutex g_sem;   // tcpDhcp6MSem: start and stop
int g_state = 0, g_active = -1, g_cached = 0, g_options = 0;

bool readSlot(int i, CacheEntry& e) { return dmGetStruct(cKeyIpv6DhcpCache, &e, sizeof e, uint32_t(i)) >= 0; }
bool writeSlot(int i, const CacheEntry& e) {
    return dmSetStruct(cKeyIpv6DhcpCache, &e, sizeof e, uint32_t(i)) >= 0;
}

CacheEntry fromRecord(const dhcp6AddrRecord& r) {
    CacheEntry e{};
    std::memcpy(e.address, r.address, 16);
    e.prefix = 64;
    e.valid = r.valid;
    e.preferred = r.preferred;
    return e;
}

int indexOf(const uint8_t* address) {
    if (g_cached == 0) return -1;
    for (int i = 0; i < kSlots; ++i) {
        CacheEntry e{};
        if (readSlot(i, e) && !zeroAddress(e.address) && sameAddress(e.address, address)) return i;
    }
    return -1;
}

Entry entryOf(const CacheEntry& c) {
    Entry e{};
    std::memcpy(e.address, c.address, 16);
    e.prefix = c.prefix;
    e.type = kTypeDhcp;
    return e;
}

int program(const CacheEntry& c) {
    const Entry e = entryOf(c);
    return ipv6_stack_program_lifetimes(&e, c.valid, c.preferred);
}

int configureNext() {
    int result = 0;
    for (int i = 0; i < kSlots; ++i) {
        CacheEntry e{};
        if (!readSlot(i, e)) return -1;
        if (zeroAddress(e.address)) continue;
        // Without lifetimes while DAD runs: the stack keeps a duplicate it was given for good
        // (and reports it), where it would drop one that has lifetimes without a word.
        const Entry entry = entryOf(e);
        result = ipv6_stack_program_address(&entry);
        if (result < 0) return result;
        g_active = i;
        return result;
    }
    return result;
}


int stopLocked() {
    if (g_state == 0) return -1;
    const CacheEntry zero{};
    for (int i = 0; i < kSlots; ++i) writeSlot(i, zero);
    g_active = -1;
    g_cached = 0;
    dhcp6cLibReset();
    const int rc = dhcp6cStop();
    g_state = 0;
    return rc;
}

int startLocked(int config) {
    if (g_state != 0) return -1;
    dmSetUint32(cKeyTcpDhcpv6InUse, 1, 0);
    char device[16] = {};
    if (tcpGetFpDev(device, 9) != 0 || !device[0]) return -1;
    dhcp6cLibInit(device, device, 0, 0, kPriority, 0);
    g_options = config == 1 ? kInfoOnly : kStateful;
    if (dhcp6c(device, g_options, 2) == -1) return -1;
    g_state = 1;
    return 0;
}

int handleDad(int failed) {
    int result = 0;
    CacheEntry active{};
    if (!failed) {
        g_state = 3;
        if (g_active < 0 || !readSlot(g_active, active)) return -1;
        Entry request = entryOf(active);
        request.state = 0;
        request.type = kTypeDhcp;
        if (dmSetStruct(cKeyIpv6ManualRequest, &request, sizeof request, 0) < 0) return -1;
        program(active);   // the leased lifetimes, now that the address is the card's
        char device[16] = {};
        tcpGetFpDev(device, sizeof device);
        result = release_ia_by_id(device, DHCP6_IA_NA, kNaIaid);
    } else {
        g_state = 1;
        result = -1;
        if (g_active >= 0 && readSlot(g_active, active)) {
            const Entry e = entryOf(active);
            ipv6_stack_purge_address(&e);
            char device[16] = {};
            tcpGetFpDev(device, sizeof device);
            result = decline_ia_by_id(device, DHCP6_IA_NA, kNaIaid);
            // The declined address leaves the cache; the next one is tried.
            writeSlot(g_active, CacheEntry{});
            if (g_cached) --g_cached;
            g_active = -1;
        }
        if (result == 0) result = configureNext();
    }
    if (g_cached > 0) return result;
    std::lock_guard<std::mutex> hold(g_sem);
    stopLocked();
    return startLocked(1);
}

// The wait of a Reply's save for the one writing session: true once the session status key
// changed, false when the client is being stopped (its stop descriptor became readable).
bool waitSessionChange(int nm) {
    for (;;) {
        const int stop = dhcp6cStopSocket();
        vx::fd_set readable;
        vx::fdZero(&readable);
        vx::fdSet(nm, &readable);
        if (stop >= 0) vx::fdSet(stop, &readable);
        const int width = std::max(nm, stop) + 1;
        if (vx::select(width, &readable, nullptr, nullptr, nullptr) < 0) {
            taskDelay(1);
            continue;
        }
        // The client reads its own stop datagram once the save has returned.
        if (stop >= 0 && vx::fdIsSet(stop, &readable)) return false;
        if (vx::fdIsSet(nm, &readable)) {
            tNotification record;
            vx::read(nm, &record, sizeof record);
            return true;
        }
    }
}

// A session of the DHCPv6 configurator, opened when no other writer holds the transaction
// manager: null when the client stops meanwhile or the 10th open is refused.
tmSession_t sessionWhenFree(int nm) {
    for (int refused = 0; refused < kSessionTries;) {
        uint32_t busy = 1;
        if (dmGetUint32(pellKeyTMSessionStatus, &busy, 0) < 0) busy = 1;
        if (busy) {
            if (!waitSessionChange(nm)) return nullptr;
            continue;
        }
        uint32_t status = 0;
        const tmSession_t s = tmOpenSession(TM_CFG_DHCPV6 | TM_MODE_READ_WRITE, &status);
        if (s && status == TM_OK) return s;
        if (s) tmAbort(s);
        ++refused;
    }
    return nullptr;
}

// Host name and IPv6 domain from the client FQDN option data (flags byte, then the name in
// wire form); nothing when the first label is empty.
void fqdnNames(const uint8_t* data, size_t size, std::string& host, std::string& domain) {
    if (size < 2 || data[1] == 0) return;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    bool first = true;
    while (p < end && *p && p + 1 + *p <= end) {
        const std::string label(reinterpret_cast<const char*>(p + 1), *p);
        if (first) host = label.substr(0, 32);
        else domain += (domain.empty() ? "" : ".") + label;
        first = false;
        p += 1 + *p;
    }
}

// Stages what the last Reply carried and commits: a refused value or commit aborts the session
// and stores nothing of the Reply.
int stageReply(tmSession_t s) {
    // Every early return below aborts the session.
    struct Abort {
        tmSession_t s;
        ~Abort() {
            if (s) tmAbort(s);
        }
    } pending{s};
    char fqdn[300] = {};
    char* f[1] = {fqdn};
    std::string host, domain;
    if (dh6cInfoGet(DH6_INFO_FQDN, f, 1) == 1) fqdnNames(reinterpret_cast<uint8_t*>(fqdn), 257, host, domain);
    if (!host.empty()) {
        char name[33] = {};
        std::snprintf(name, sizeof name, "%s", host.c_str());
        if (tmSetValue(s, pellKeyTcpConfigSysName, name, uint32_t(std::strlen(name) + 1), 0, 0) != TM_OK)
            return -1;
    }
    if (!domain.empty()) {
        char text[256] = {};
        std::snprintf(text, sizeof text, "%s", domain.c_str());
        if (tmSetValue(s, cKeyIpv6DomainName, text, uint32_t(std::strlen(text) + 1), 0, 0) != TM_OK)
            return -1;
    }
    char names[8][256] = {};
    char* buffers[8];
    for (int i = 0; i < 8; ++i) buffers[i] = names[i];
    const int dns = dh6cInfoGet(DH6_INFO_DNS, buffers, 8);
    for (int i = 0, element = 0; i < dns && element < 2; ++i) {
        if (zeroAddress(reinterpret_cast<uint8_t*>(names[i]))) continue;
        if (tmSetValue(s, cKeyIpv6DnsServers, names[i], 16, uint32_t(element++), 1) != TM_OK) return -1;
    }
    std::memset(names, 0, sizeof names);
    const int domains = dh6cInfoGet(DH6_INFO_DOMAINS, buffers, 8);
    for (int i = 0, element = 0; i < domains; ++i) {
        if (!names[i][0]) continue;
        uint8_t entry[256];
        uint32_t length = 0;
        if (resolverSuffixEntry(names[i], entry, &length) != 0 ||
            tmSetValue(s, cKeyTcpDnsSuffixes, entry, length, uint32_t(element++), 1) != TM_OK)
            return -1;
    }
    pending.s = nullptr;
    uint32_t status = 0;
    return tmCommit(s, &status) == TM_OK ? 0 : -1;
}

}  // namespace

extern "C" {

int tcpDhcp6Start(int config) {
    std::lock_guard<std::mutex> hold(g_sem);
    return startLocked(config);
}

int tcpDhcp6Stop(void) {
    std::lock_guard<std::mutex> hold(g_sem);
    return stopLocked();
}

int tcpDHCPv6SetStatus(int code) {
    switch (code) {
    case kDhcpStop: return tcpDhcp6Stop();
    case kDhcpStateful: return tcpDhcp6Start(0);
    case kDhcpStateless: return tcpDhcp6Start(1);
    case kDhcpDadOk: return handleDad(0);
    case kDhcpDadFailed: return handleDad(1);
    default: return 0;
    }
}

int tcpDHCPv6GetState(void) { return g_state; }

int tcpDHCPv6GetAddressIndex(Entry entry) { return indexOf(entry.address); }

int tcpDhcp6AddAddress(dhcp6AddrRecord record) {
    if (g_cached >= kSlots + 1) return -1;
    const CacheEntry e = fromRecord(record);
    int slot = indexOf(e.address);
    const bool fresh = slot < 0;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
        CacheEntry c{};
        if (!readSlot(i, c)) return -1;
        if (zeroAddress(c.address)) slot = i;
    }
    if (slot < 0) return -1;
    if (!writeSlot(slot, e)) return -1;
    if (g_state == 1 && g_active < 0) configureNext();
    if (fresh) ++g_cached;
    return 0;
}

int tcpDhcp6RenewAddress(dhcp6AddrRecord record) {
    const int slot = indexOf(record.address);
    if (slot < 0) return -1;
    const CacheEntry e = fromRecord(record);
    if (!writeSlot(slot, e)) return -1;
    const int rc = program(e);
    return rc < 0 ? -1 : rc;
}

int tcpDhcp6RemoveAddress(dhcp6AddrRecord record) {
    const int slot = indexOf(record.address);
    if (slot < 0) return -1;
    if (!writeSlot(slot, CacheEntry{})) return -1;
    if (slot == g_active) {
        g_active = slot - 1;
        g_state = 1;
    }
    --g_cached;
    return 0;
}

int tcpDhcp6IsReleaseAddress(const uint8_t* address) {
    const int slot = indexOf(address);
    if (slot < 0) return 1;
    if (slot == g_active) return 0;
    return g_state == 3 ? 1 : 0;
}

int tcpDhcp6IsDeclineAddress(const uint8_t* address) {
    return g_active >= 0 && indexOf(address) == g_active ? 1 : 0;
}

char* getFqdndata(char* buffer) {
    char host[33] = {}, domain[256] = {};
    dmGetString(pellKeyTcpConfigSysName, host, sizeof host, 0);
    dmGetString(cKeyIpv6DomainName, domain, sizeof domain, 0);
    if (!domain[0]) dmGetString(cKeyTcpDomainName, domain, sizeof domain, 0);
    return dhcp6::fqdnData(buffer, host, domain);
}

int tcpDhcp6GetDUID(dhcp6Duid* out) {
    uint8_t record[136] = {};
    const int rc = dmGetStruct(cKeyTcpDuid, record, sizeof record, 0);
    if (rc < 0) return rc;
    if (!out) return 0;
    if (record[0] == 0 || record[0] <= 5) {
        // DUID-EN: type 2, the enterprise number, the station address.
        uint8_t mac[6] = {};
        dmGetStruct(cKeyMacAddress, mac, sizeof mac, 0);
        const uint32_t en = kVendorEnterpriseNumber;
        const uint8_t duid[12] = {0, 2, uint8_t(en >> 24), uint8_t(en >> 16), uint8_t(en >> 8), uint8_t(en),
                                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
        out->bytes = static_cast<uint8_t*>(std::malloc(sizeof duid));
        if (!out->bytes) return kkprintf("Error in DHCP6_MALLOC, error %x\n", unsigned(errnoGet())), -1;
        std::memcpy(out->bytes, duid, sizeof duid);
        out->length = int(sizeof duid);
        return 0;
    }
    const int n = std::min<int>(record[0] - 5, int(sizeof record) - 6);
    out->bytes = static_cast<uint8_t*>(std::malloc(size_t(n)));
    if (!out->bytes) return kkprintf("Error in DHCP6_MALLOC, error %x\n", unsigned(errnoGet())), -1;
    std::memcpy(out->bytes, record + 6, size_t(n));
    out->length = n;
    return 0;
}

int tcpDhcp6SaveConfiguration(void) {
    // Subscribed before the first look, so that the session ending in between still wakes us.
    const int nm = vx::open("/dev/nm", 0, 0);
    if (nm < 0) return -1;
    nmAddFilter(nm, pellKeyTMSessionStatus);
    const tmSession_t s = sessionWhenFree(nm);
    vx::close(nm);
    if (!s) return -1;
    const int result = stageReply(s);
    if (result >= 0 && (g_options & DHCP6_OPT_INFO_ONLY)) g_state = 2;
    return result;
}

int brantle_dhcpv6Init(void) {
    pmService_t service{};
    return pmRegisterService(pmSetSimpleService(&service, "DHCPv6", 1, 547, 547, 17, 4, 1)) == 0 ? 0 : -1;
}

}  // extern "C"
