// The firewall loader: turns the policy keys into a new set of firewall tables, built apart
// from the tables in force and swapped in at once, so that no packet passes unfiltered while
// the policy is reloaded.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "config/dm/dm.h"
#include "netif/policy/firewall.h"
#include "netif/policy/pm_private.h"
#include "platform/os/os.h"
#include "stack/sockets/sockets.h"

using namespace pm;

namespace fw {
namespace {

// Expands the stored policy records into match tables and puts them in force. zjFirewallReconfig
// checks the policy state, lets buildTables fill a fresh Tables from the user and the high-level
// records, and passes it to install. Addresses, templates and services keep their record index, so
// the indexes held in rules and templates need no translation. Rules are placed by priority
// instead, in one slot array that both rule sets share. Records that cannot be read are skipped.
constexpr int kSettleTicks = 20;
constexpr int kAllFamilies = kFamily4 | kFamily6;
std::mutex g_loaderMutex;   // one reload at a time

uint32_t v4(const char* text, bool* ok) {
    uint8_t b[4] = {};
    *ok = std::memchr(text, '\0', PM_ADDRESS_TEXT) && vx::inet_pton(vx::AF_INET, text, b) == 1;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

bool v6(const char* text, uint8_t* out) {
    return std::memchr(text, '\0', PM_ADDRESS_TEXT) && vx::inet_pton(vx::AF_INET6, text, out) == 1;
}

// Takes only a whole decimal number from 0 to max. With max 32, "24" gives 24, while an empty
// text, "24x" and "33" give -1.
int prefixOf(const char* text, int max) {
    if (!std::memchr(text, '\0', PM_ADDRESS_TEXT)) return -1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && n >= 0 && n <= max ? int(n) : -1;
}

// The families an identifier of that kind can match.
int familiesOf(uint32_t kind) {
    if (kind <= 3) return kFamily4;
    if (kind <= 7) return kFamily6;
    return kind == 8 ? kAllFamilies : 0;
}

// An identifier as the bounds of its ranges; false leaves it empty.
bool convert(const pmIpId_t& id, Range& r) {
    // Two flags, because v4 sets its flag on each call and a good end address would otherwise hide
    // a bad start address.
    bool ok = true, ok2 = true;
    switch (id.kind) {
    case 0:
        r.low4 = r.high4 = v4(id.start, &ok);
        return ok;
    case 1:
        r.low4 = v4(id.start, &ok);
        r.high4 = v4(id.end, &ok2);
        return ok && ok2;
    case 2: {
        const uint32_t a = v4(id.start, &ok);
        const int prefix = prefixOf(id.end, 32);
        if (!ok || prefix < 0) return false;
        const uint32_t host = prefix == 32 ? 0 : 0xFFFFFFFFu >> prefix;
        r.low4 = a & ~host;
        r.high4 = a | host;
        return true;
    }
    case 3:
        r.low4 = 0;
        r.high4 = 0xFFFFFFFFu;
        return true;
    case 4:
        if (!v6(id.start, r.low6)) return false;
        std::memcpy(r.high6, r.low6, 16);
        return true;
    case 5:
        return v6(id.start, r.low6) && v6(id.end, r.high6);
    case 6: {
        const int prefix = prefixOf(id.end, 128);
        if (!v6(id.start, r.low6) || prefix < 0) return false;
        // Bit-exact: the boundary byte keeps only its prefix bits.
        for (int i = 0; i < 16; ++i) {
            // With prefix 60, bytes 0 to 6 are kept whole, byte 7 has keep 4 and mask 0xF0, and
            // bytes 8 to 15 have mask 0 and span 0x00 to 0xFF.
            const int keep = prefix - i * 8;
            const uint8_t mask = keep >= 8 ? 0xFF : keep <= 0 ? 0 : uint8_t(0xFF << (8 - keep));
            r.high6[i] = uint8_t(r.low6[i] | ~mask);
            r.low6[i] = uint8_t(r.low6[i] & mask);
        }
        return true;
    }
    case 7:
        std::memset(r.low6, 0, 16);
        std::memset(r.high6, 0xFF, 16);
        return true;
    case 8:
        r.low4 = 0;
        r.high4 = 0xFFFFFFFFu;
        std::memset(r.low6, 0, 16);
        std::memset(r.high6, 0xFF, 16);
        return true;
    default:
        return false;
    }
}

// Requires a terminator inside the field and at least one character; the loaders treat a record
// without a name as absent.
bool named(const char* name) { return std::memchr(name, '\0', PM_SERVICE_NAME) && name[0]; }

// Rule priority p goes to slot top - p, which must lie in [first, first + slots).
void loadRules(Tables& t, uint32_t key, int count, uint32_t top, int first, int slots) {
    // Runs from the last record to the first, so where two rules share a priority the lower index
    // is written last and wins.
    for (int i = count - 1; i >= 0; --i) {
        pmRule_t r;
        if (getRecord(nullptr, key, i, &r) != 0) continue;
        if (r.disabled != 0 || r.kind == PM_KIND_ALL) continue;
        // Keeps the unsigned subtraction below from wrapping.
        if (r.priority > top) continue;
        // A higher priority gets a lower slot: 90000001 under top 90000013 gives 12, and 1 under
        // top 25 gives 24.
        const uint32_t slot = top - r.priority;
        if (slot < uint32_t(first) || slot >= uint32_t(first + slots)) continue;
        Slot& s = t.slots[slot];
        s = Slot{};
        s.inUse = true;
        // Only drop is applied: allow and protect (no IPsec exists) pass what they match.
        if (r.action == 4) s.action = kDrop;
        s.address = r.idTemplate >= 0 ? r.idTemplate : kNone;
        s.service = r.serviceTemplate >= 0 ? r.serviceTemplate : kNone;
    }
}

void loadAddresses(AddressPolicy* out, uint32_t key, int count) {
    for (int i = 0; i < count; ++i) {
        pmIdTemplate_t a;
        if (getRecord(nullptr, key, i, &a) != 0 || !named(a.name)) continue;
        AddressPolicy& p = out[i];
        p.inUse = true;
        const bool ok = convert(a.local, p.local) && convert(a.remote, p.remote);
        // Only families that both ends can match remain: kind 8 with kind 3 leaves IPv4, and kind
        // 0 with kind 4 leaves nothing. Text that does not convert also gives 0, though the entry
        // stays in use.
        p.family = ok ? familiesOf(a.local.kind) & familiesOf(a.remote.kind) : 0;
    }
}

void loadServicePolicies(ServicePolicy* out, uint32_t key, int count) {
    for (int i = 0; i < count; ++i) {
        pmServiceTemplate_t st;
        if (getRecord(nullptr, key, i, &st) != 0 || !named(st.name)) continue;
        ServicePolicy& p = out[i];
        p.inUse = true;
        // Packs the valid indexes together in their order: 0, -1, 2 is stored as 0, 2 with count
        // 2.
        for (int32_t s : st.services)
            if (s >= 0 && s < kServices) p.services[p.count++] = int16_t(s);
    }
}

void portRange(int type, int low, int high, uint16_t& lo, uint16_t& hi) {
    // Limits before narrowing, since a bare cast would turn 70000 into 4464 instead of 65535.
    auto clamp = [](int v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); };
    switch (type) {
    case 2: lo = hi = clamp(low); break;
    case 3: lo = clamp(low); hi = clamp(high); break;
    default:   // 1 any; 0 a protocol without ports, whatever its record holds there
        lo = 0;
        hi = 65535;
        break;
    }
}

void loadServices(ServiceEntry* out, uint32_t key) {
    for (int i = 0; i < kServices; ++i) {
        pmService_t s;
        if (getService(key, i, &s) != 0 || !named(s.name)) continue;
        ServiceEntry& e = out[i];
        e.inUse = true;
        e.protocol = uint32_t(s.protocol);
        portRange(s.localType, s.localLow, s.localHigh, e.localLow, e.localHigh);
        portRange(s.remoteType, s.remoteLow, s.remoteHigh, e.remoteLow, e.remoteHigh);
    }
}

}  // namespace

// Clears everything first, because the loaders write only the entries they accept. User rules may
// land only from slot kHiSlots upward and high-level rules only below it, so neither set can
// overwrite the other.
void buildTables(Tables& t) {
    t = Tables{};
    loadRules(t, kKeyUserRules, kUserRules, 25, kHiSlots, kSlots - kHiSlots);
    loadAddresses(t.userAddresses, kKeyUserAddressTemplates, kUserAddresses);
    loadServicePolicies(t.userPolicies, kKeyUserServiceTemplates, kUserServicePolicies);
    loadServices(t.userServices, kKeyPolicyServices);
    loadRules(t, kKeyHiRules, kHiRules, 90000013u, 0, kHiSlots);
    loadAddresses(t.hiAddresses, kKeyHiAddressTemplates, kHiAddresses);
    loadServicePolicies(t.hiPolicies, kKeyHiServiceTemplates, kHiServicePolicies);
    loadServices(t.hiServices, kKeyHiServices);
}

}  // namespace fw

using namespace fw;

extern "C" int zjFirewallReconfig(void) {
    std::lock_guard<std::mutex> lk(g_loaderMutex);
    countReload();
    setState(kStateReloading);
    // A missing state key reads as 0 and takes the disabled path, which installs no tables.
    if (dmGetUint32D(kKeyPolicyState, 0, 0) != 1) {
        install(nullptr);
        zjFirewallDataClearStats();
        setState(kStateDisabled);
        return 0;
    }
    std::unique_ptr<Tables> t(new Tables);
    buildTables(*t);
    zjFirewallDataClearStats();
    // Ownership passes to install here; until then the unique_ptr frees the tables if building
    // throws.
    install(t.release());
    setState(kStateLoaded);
    // Waits with g_loaderMutex still held, so the caller is blocked and another reload cannot
    // start during these 20 ticks.
    taskDelay(kSettleTicks);
    return 0;
}
