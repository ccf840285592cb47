// The firewall checks: the rule walk over the tables in force, the check records built from
// packets, the direction and per-slot counters and the two statistic keys.
//
// The tables in force are one pointer. A reload builds the new tables apart and swaps the
// pointer, so every packet meets either the old or the new tables, never none; the replaced
// tables are freed once no check that could have seen them is still running.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "config/dm/dm.h"
#include "config/keys/firewall_keys.h"
#include "netif/policy/firewall.h"
#include "stack/mux/mux_hooks.h"

namespace fw {
namespace {

// Decides packet by packet whether traffic passes, and counts the verdicts. The In and Out entry
// points turn a packet into a record of local and remote ends, pin the tables in force through
// InForce and walk the slots in order; the first matching slot decides. With no tables installed,
// packets pass and are still counted per direction. The counters are atomics that checks update
// without a lock, while install serialises swaps with a mutex. The state value is only stored and
// reported: the checks look at the table pointer instead.
struct Data {
    std::atomic<uint32_t> state{kStateDisabled};
    std::atomic<uint32_t> in4Pass{0}, in4Drop{0}, out4Pass{0}, out4Drop{0};
    std::atomic<uint32_t> in6Pass{0}, in6Drop{0}, out6Pass{0}, out6Drop{0};
    std::atomic<uint32_t> slotDrops[kSlots] = {}, slotPasses[kSlots] = {};
    std::atomic<uint32_t> reloads{0};
};

Data g_data;
std::atomic<Tables*> g_active{nullptr};
std::mutex g_installMutex;
// Checks count themselves in the phase they began in; a swap opens the other phase, and the
// replaced tables are freed once the phase that could have seen them has no check left.
// Checks that begin later count in the new phase, so the old one drains under any load.
std::atomic<int> g_phase{0};
std::atomic<int> g_checks[2] = {};

// Holds the tables in force for one check.
class InForce {
public:
    // Counting before re-reading the phase closes a gap: if a swap changed the phase in between,
    // install may already have seen zero and freed the tables. The count is then taken back and
    // the attempt repeated.
    InForce() {
        for (;;) {
            phase_ = g_phase.load();
            g_checks[phase_].fetch_add(1);
            if (g_phase.load() == phase_) break;
            g_checks[phase_].fetch_sub(1);
        }
        // The pointer is read only once the count stands, so install has to wait for this check
        // before it frees these tables.
        tables_ = g_active.load();
    }
    ~InForce() { g_checks[phase_].fetch_sub(1); }
    const Tables* get() const { return tables_; }

private:
    int phase_ = 0;
    const Tables* tables_ = nullptr;
};

// Addresses are in network order, most significant byte first, so memcmp orders them as numbers.
// Both bounds are inclusive.
bool in6(const uint8_t* a, const uint8_t* low, const uint8_t* high) {
    return std::memcmp(a, low, 16) >= 0 && std::memcmp(a, high, 16) <= 0;
}

// Indexes are local to a half: address 2 in slot 5 means hiAddresses[2], in slot 15
// userAddresses[2]. Null means the slot has no address policy, and the walks then let it decide
// without looking at addresses or services.
const AddressPolicy* addressOf(const Tables& t, int slot) {
    const Slot& s = t.slots[slot];
    if (s.address == kNone) return nullptr;
    return slot < kHiSlots ? &t.hiAddresses[s.address] : &t.userAddresses[s.address];
}

// Relaxed order is enough because nothing else is synchronised through these counters.
int decide(const Tables& t, int slot) {
    if (t.slots[slot].action == kPass) {
        g_data.slotPasses[slot].fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    g_data.slotDrops[slot].fetch_add(1, std::memory_order_relaxed);
    return 0;
}

uint16_t port(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// A network-order address as the host-order number the bounds are kept in.
uint32_t hostOrder(uint32_t network) {
    uint8_t b[4];
    std::memcpy(b, &network, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Zeroes bytes 2 and 3 of fe80::/10 and ff02 addresses, where some IPv6 stacks embed an interface
// index. FE80:0003::1 becomes FE80::1 and so compares correctly with the bounds.
void clearScope(uint8_t* a) {
    const bool linkLocal = a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
    const bool linkMulticast = a[0] == 0xFF && a[1] == 0x02;
    if (linkLocal || linkMulticast) a[2] = a[3] = 0;
}

// Serves the outgoing checks as well: the caller chooses the pair of counters, and the verdict
// goes through unchanged.
int countIn(int verdict, std::atomic<uint32_t>& pass, std::atomic<uint32_t>& drop) {
    (verdict ? pass : drop).fetch_add(1, std::memory_order_relaxed);
    return verdict;
}

}  // namespace

// No service policy, or one with an empty list, matches everything, while a policy not in use
// matches nothing. Otherwise one entry must fit protocol, local port and remote port together,
// bounds included.
bool servicesMatch(const Tables& t, int slot, uint16_t localPort, uint16_t remotePort,
                   uint8_t protocol) {
    const Slot& s = t.slots[slot];
    if (s.service == kNone) return true;
    const bool high = slot < kHiSlots;
    const ServicePolicy& p = high ? t.hiPolicies[s.service] : t.userPolicies[s.service];
    if (!p.inUse) return false;
    if (p.count == 0) return true;
    const ServiceEntry* table = high ? t.hiServices : t.userServices;
    for (int i = 0; i < p.count; ++i) {
        const ServiceEntry& e = table[p.services[i]];
        if (e.inUse && e.protocol == protocol && localPort >= e.localLow &&
            localPort <= e.localHigh && remotePort >= e.remoteLow && remotePort <= e.remoteHigh)
            return true;
    }
    return false;
}

int walk4(const Tables& t, const Check4& c) {
    const uint32_t local = hostOrder(c.local), remote = hostOrder(c.remote);
    if ((local >> 24) == 127) return 1;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!t.slots[slot].inUse) continue;
        const AddressPolicy* a = addressOf(t, slot);
        if (a) {
            // The family is a bit set, so a policy with both bits (3) takes part in walk4 and
            // walk6.
            if (!a->inUse || !(a->family & kFamily4)) continue;
            if (local < a->local.low4 || local > a->local.high4) continue;
            if (remote < a->remote.low4 || remote > a->remote.high4) continue;
            if (!servicesMatch(t, slot, c.localPort, c.remotePort, c.protocol)) continue;
        }
        return decide(t, slot);
    }
    // No slot matched: the packet is dropped without a slot counter moving, so only the direction
    // counters show it.
    return 0;
}

int walk6(const Tables& t, const Check6& c) {
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(c.local, kLoopback, 16) == 0) return 1;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!t.slots[slot].inUse) continue;
        const AddressPolicy* a = addressOf(t, slot);
        if (a) {
            if (!a->inUse || !(a->family & kFamily6)) continue;
            if (!in6(c.local, a->local.low6, a->local.high6)) continue;
            if (!in6(c.remote, a->remote.low6, a->remote.high6)) continue;
            if (!servicesMatch(t, slot, c.localPort, c.remotePort, c.protocol)) continue;
        }
        return decide(t, slot);
    }
    // An unmatched IPv6 packet returns 1, where walk4 returns 0.
    return 1;
}

// The packet must hold at least the 20-byte IPv4 header, since length guards only the port reads.
// For input the destination is the local end, for output the source.
Check4 record4(const uint8_t* p, int length, int offset, int protocol, bool input) {
    Check4 c;
    uint32_t source, destination;
    std::memcpy(&source, p + 12, 4);
    std::memcpy(&destination, p + 16, 4);
    c.local = input ? destination : source;
    c.remote = input ? source : destination;
    c.protocol = uint8_t(protocol);
    // Both ports need four bytes: with offset 20, a length of 24 is enough, while at 23 the ports
    // stay 0.
    if ((protocol == 6 || protocol == 17) && offset + 4 <= length) {
        const uint16_t from = port(p + offset), to = port(p + offset + 2);
        c.localPort = input ? to : from;
        c.remotePort = input ? from : to;
    }
    return c;
}

// The source is at byte 8 and the destination at byte 24 of the 40-byte IPv6 header, which must be
// present in full.
Check6 record6(const uint8_t* p, int length, int offset, int protocol, bool input) {
    Check6 c;
    std::memcpy(input ? c.local : c.remote, p + 24, 16);
    std::memcpy(input ? c.remote : c.local, p + 8, 16);
    clearScope(c.local);
    clearScope(c.remote);
    c.protocol = uint8_t(protocol);
    if ((protocol == 6 || protocol == 17) && offset + 4 <= length) {
        const uint16_t from = port(p + offset), to = port(p + offset + 2);
        c.localPort = input ? to : from;
        c.remotePort = input ? from : to;
    } else if (protocol == 58 && offset < length) {
        // ICMPv6 has no ports, so its type byte stands in for both. An echo request, type 128,
        // matches only an entry whose local and remote ranges both include 128.
        c.localPort = c.remotePort = p[offset];
    }
    return c;
}

// Takes ownership of t, which must come from new and must not be the set already in force. A
// thread holding an InForce must not call this, as the wait for its own count would never end.
void install(Tables* t) {
    std::lock_guard<std::mutex> lk(g_installMutex);
    Tables* old = g_active.exchange(t);
    // The flag follows the pointer, so when it turns to 1 the new tables are already in place.
    zjFirewallEnabled.store(t ? 1 : 0);
    const int phase = g_phase.load();
    g_phase.store(1 - phase);
    // A check of the old phase may hold the old tables; none of the new phase can.
    while (g_checks[phase].load() != 0) std::this_thread::yield();
    delete old;
}

// The copy is made while InForce holds the tables, so a reload cannot free them halfway.
bool snapshot(Tables& out) {
    InForce t;
    if (!t.get()) return false;
    out = *t.get();
    return true;
}

// Each counter is read on its own, so under traffic the values need not belong to the same moment.
Counters counters() {
    Counters c{};
    c.state = g_data.state.load();
    c.in4Pass = g_data.in4Pass.load();
    c.in4Drop = g_data.in4Drop.load();
    c.out4Pass = g_data.out4Pass.load();
    c.out4Drop = g_data.out4Drop.load();
    c.in6Pass = g_data.in6Pass.load();
    c.in6Drop = g_data.in6Drop.load();
    c.out6Pass = g_data.out6Pass.load();
    c.out6Drop = g_data.out6Drop.load();
    for (int i = 0; i < kSlots; ++i) {
        c.slotDrops[i] = g_data.slotDrops[i].load();
        c.slotPasses[i] = g_data.slotPasses[i].load();
    }
    c.reloads = g_data.reloads.load();
    return c;
}

void setState(uint32_t state) { g_data.state.store(state); }
void countReload() { g_data.reloads.fetch_add(1); }

}  // namespace fw

using namespace fw;

namespace {

int statisticGet(void*, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    uint32_t v = 0;
    if (length < 4 || zjFirewallDataGet(key, index, &v) != 0) return -1;
    std::memcpy(buffer, &v, 4);
    return 0;
}

int readOnly(void*, void*, uint32_t, uint32_t, uint32_t) {
    errno = S_dm_NO_SETTER;
    return -1;
}

}  // namespace

extern "C" {

// Turns filtering off and frees the tables in force. The keys are created only if absent, so a
// repeated call keeps them, and a failure on the first does not stop the second from being tried.
int zjFirewallDataInit(void) {
    install(nullptr);
    zjFirewallDataClearStats();
    g_data.state.store(kStateDisabled);
    int rc = 0;
    for (uint32_t key : {kKeyFirewallSlotDrops, kKeyFirewallSlotPasses})
        if (dmNumObjects(key) < 0)
            rc |= dmCreateUint32(key, statisticGet, readOnly, nullptr, 0, nullptr, kSlots);
    return rc ? -1 : 0;
}

// The reload count and the state are left as they are.
void zjFirewallDataClearStats(void) {
    for (auto* c : {&g_data.in4Pass, &g_data.in4Drop, &g_data.out4Pass, &g_data.out4Drop,
                    &g_data.in6Pass, &g_data.in6Drop, &g_data.out6Pass, &g_data.out6Drop})
        c->store(0);
    for (int i = 0; i < kSlots; ++i) {
        g_data.slotDrops[i].store(0);
        g_data.slotPasses[i].store(0);
    }
}

int zjFirewallDataGet(uint32_t key, uint32_t index, uint32_t* value) {
    const bool known = key == kKeyFirewallSlotDrops || key == kKeyFirewallSlotPasses;
    if (!known || index >= uint32_t(kSlots) || !value) {
        errno = S_dm_BAD_VALUE;
        return -1;
    }
    *value = (key == kKeyFirewallSlotDrops ? g_data.slotDrops : g_data.slotPasses)[index].load();
    return 0;
}

// The conditional covers the whole test: no tables or a null record gives 1, and only otherwise
// does the walk run.
int zjFirewallValidateIPv4(const Check4* record) {
    InForce t;
    return !t.get() || !record ? 1 : walk4(*t.get(), *record);
}

int zjFirewallValidateIPv6(const Check6* record) {
    InForce t;
    return !t.get() || !record ? 1 : walk6(*t.get(), *record);
}

// Tests only the slot's service part, not its addresses or action. Unlike the packet checks, it
// returns 0 when filtering is off.
int zjFirewallValidatePortProtocol(int slot, uint16_t localPort, uint16_t remotePort,
                                   uint8_t protocol) {
    InForce t;
    if (!t.get() || slot < 0 || slot >= kSlots) return 0;
    return servicesMatch(*t.get(), slot, localPort, remotePort, protocol) ? 1 : 0;
}

int zjFirewallValidateIPv4In(const uint8_t* p, int length, int offset, int protocol) {
    const Check4 c = record4(p, length, offset, protocol, true);
    return countIn(zjFirewallValidateIPv4(&c), g_data.in4Pass, g_data.in4Drop);
}

int zjFirewallValidateIPv4Out(const uint8_t* p, int length, int offset, int protocol) {
    const Check4 c = record4(p, length, offset, protocol, false);
    return countIn(zjFirewallValidateIPv4(&c), g_data.out4Pass, g_data.out4Drop);
}

int zjFirewallValidateIPv6In(const uint8_t* p, int length, int offset, int protocol) {
    const Check6 c = record6(p, length, offset, protocol, true);
    return countIn(zjFirewallValidateIPv6(&c), g_data.in6Pass, g_data.in6Drop);
}

int zjFirewallValidateIPv6Out(const uint8_t* p, int length, int offset, int protocol) {
    const Check6 c = record6(p, length, offset, protocol, false);
    return countIn(zjFirewallValidateIPv6(&c), g_data.out6Pass, g_data.out6Drop);
}

}  // extern "C"
