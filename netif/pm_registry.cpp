// The registry of the card's network services: every service registers what it listens on
// or sends to, so that the policy and the firewall know it.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "netif/netif.h"
#include "netif/pm_private.h"

using namespace pm;

namespace {

// Keeps a table of 242 registered services in data-manager records and reconciles it with the
// policy's 64-entry service table. Registration and removal first normalise the record, then walk
// the slots; registration merges into a slot, reuses one or takes a free one. A separate status
// pass works out from the user rules and their templates which services are in use. These three
// operations share one mutex, since each reads slots and then writes them back. Record validation,
// error-mask reduction and the bypass switches take no lock.
constexpr int kAnyHigh = 65535;
// Bits 0, 28 and 29 are left out of the per-bit count in registerLocked, so they never make a
// registration fail as full.
constexpr int kTemplateBitsMask = ~(0x1 | 0x10000000 | 0x20000000);

// Registrations of several tasks would otherwise pick the same free slot.
std::mutex g_registryMutex;

bool portless(int protocol) { return protocol == 1 || protocol == 58 || protocol == 2; }

// Gives equal services equal fields, which sameValues relies on: a range of 80-80 becomes low 80
// with high 0. Portless protocols skip the type changes.
void normalise(pmService_t& s) {
    if (s.localHigh == s.localLow) s.localHigh = 0;
    if (s.remoteHigh == s.remoteLow) s.remoteHigh = 0;
    if (portless(s.protocol)) return;
    auto anySide = [](int& type, int& low, int& high) {
        if ((low == 0 || low == 1) && high == kAnyHigh) type = 1;
    };
    anySide(s.localType, s.localLow, s.localHigh);
    anySide(s.remoteType, s.remoteLow, s.remoteHigh);
    if (s.localLow == 0 && s.remoteLow != 0) s.localType = 1;
    if (s.remoteLow == 0 && s.localLow != 0) s.remoteType = 1;
}

// A single port is stored with high 0, so upper(80, 0) gives 80 while upper(80, 90) gives 90.
int upper(int low, int high) { return high > low ? high : low; }

bool sameValues(const pmService_t& a, const pmService_t& b) {
    return a.protocol == b.protocol && a.client == b.client && a.localType == b.localType &&
           a.localLow == b.localLow && a.localHigh == b.localHigh &&
           a.remoteType == b.remoteType && a.remoteLow == b.remoteLow &&
           a.remoteHigh == b.remoteHigh;
}

// A slot side of type 0 or 1 accepts whatever the request has there. Otherwise the request's range
// must lie inside the slot's: a slot of 1000-2000 covers 1500 but not 1500-2500.
bool within(const pmService_t& r, const pmService_t& slot) {
    if (r.protocol != slot.protocol || r.client != slot.client) return false;
    auto in = [](int type, int low, int high, int sType, int sLow, int sHigh) {
        if (sType == 1 || sType == 0) return true;
        return low >= sLow && upper(low, high) <= upper(sLow, sHigh) && type != 1;
    };
    return in(r.localType, r.localLow, r.localHigh, slot.localType, slot.localLow,
              slot.localHigh) &&
           in(r.remoteType, r.remoteLow, r.remoteHigh, slot.remoteType, slot.remoteLow,
              slot.remoteHigh);
}

// Class 4 on either side matches whatever class the other has.
bool sameService(const pmService_t& a, const pmService_t& b) {
    return std::strncmp(a.name, b.name, PM_SERVICE_NAME) == 0 && sameValues(a, b) &&
           (a.serviceClass == b.serviceClass || a.serviceClass == 4 || b.serviceClass == 4);
}

// The index of the service in the policy's service table, or -1.
int policyIndex(const pmService_t& r) {
    for (int i = 0; i < kPolicyServices; ++i) {
        pmService_t p{};
        if (getService(kKeyPolicyServices, i, &p) != 0) return -1;
        if (p.status != kFree && sameService(p, r)) return i;
    }
    return -1;
}

int fail(int code) {
    errno = code;
    return -1;
}

// The caller must hold g_registryMutex. The record is a copy, so the changes made here do not
// reach the caller's.
int registerLocked(pmService_t r) {
    normalise(r);
    const int inPolicy = policyIndex(r);
    int counts[32] = {};
    int useSlot = -1, freeSlot = -1;
    bool existing = false;
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t slot{};
        if (getService(kKeyRegistered, i, &slot) != 0) return fail(PM_E_INVALID);
        if (slot.status == kFree) {
            if (freeSlot < 0) freeSlot = i;
            continue;
        }
        if (std::strncmp(slot.name, r.name, PM_SERVICE_NAME) != 0) {
            // Each flag bit shared with a service of another name adds one to that bit's count:
            // flags 0x0A and 0x18 share only bit 3.
            const int shared = slot.flags & r.flags & kTemplateBitsMask;
            for (int b = 0; b < 32; ++b)
                if (shared & (1 << b)) ++counts[b];
            continue;
        }
        // A same-named slot that fails all three tests is passed over, so one name can hold
        // several slots with different ports.
        const bool merge = (r.serviceClass == 1 && slot.status != kGiven) ||
                           sameValues(slot, r) || within(r, slot);
        if (!merge) continue;
        // Such a slot is rewritten with the new record but keeps its class. The break leads to the
        // writes below instead of the merge.
        if (sameValues(slot, r) &&
            (slot.status == kGiven || (slot.status == kInUse && inPolicy >= 0))) {
            r.serviceClass = slot.serviceClass;
            r.status = kInUse;
            useSlot = i;
            existing = true;
            break;
        }
        const bool inUse = slot.status == kInUse;
        // A merge adds flags and may replace the class, but leaves the slot's ports and status
        // alone. A request of class 0 keeps the slot's class.
        slot.flags |= r.flags;
        if (r.serviceClass != slot.serviceClass && r.serviceClass != 0)
            slot.serviceClass = r.serviceClass;
        if (setService(kKeyRegistered, i, slot) != 0) return -1;
        return inUse ? 0 : PM_E_REGISTERED;
    }
    // With 64 other-named services already counted on one bit, the request is refused before
    // anything is written.
    for (int b = 0; b < 32; ++b)
        if (counts[b] >= kTemplateServices) return PM_E_FULL;
    if (!existing) r.status = inPolicy >= 0 ? kInUse : kRegistered;
    if (inPolicy >= 0 && setService(kKeyPolicyServices, inPolicy, r) != 0) return -1;
    if (useSlot < 0) useSlot = freeSlot;
    if (useSlot < 0) return PM_E_FULL;
    return setService(kKeyRegistered, useSlot, r) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

int pmRegisterService(pmService_t* rec) {
    if (!rec || rec->name[0] == '\0') return fail(PM_E_MISSING);
    std::lock_guard<std::mutex> lk(g_registryMutex);
    return registerLocked(*rec);
}

// Matches after normalising, so a caller may pass 80-80 for a slot stored as 80. A service that is
// not found gives 0; one the policy still lists is kept.
int pmUnregisterService(pmService_t* rec) {
    if (!rec || rec->name[0] == '\0') return fail(PM_E_MISSING);
    pmService_t r = *rec;
    normalise(r);
    std::lock_guard<std::mutex> lk(g_registryMutex);
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t slot{};
        if (getService(kKeyRegistered, i, &slot) != 0) return -1;
        if (slot.status == kFree || std::strncmp(slot.name, r.name, PM_SERVICE_NAME) != 0 ||
            !sameValues(slot, r))
            continue;
        if (policyIndex(slot) >= 0) return PM_E_IN_POLICY;
        pmService_t empty{};
        return setService(kKeyRegistered, i, empty);
    }
    return 0;
}

// A service counts as in use when a user rule with a non-zero action points to a template that
// lists its policy index. The old status is not consulted beyond kFree, so kGiven is replaced too.
int pmUpdateServiceStatus(void) {
    std::lock_guard<std::mutex> lk(g_registryMutex);
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t slot{};
        if (getService(kKeyRegistered, i, &slot) != 0) return -1;
        if (slot.status == kFree) continue;
        const int p = policyIndex(slot);
        bool used = false;
        if (p >= 0) {
            for (int r = 0; r < kUserRules && !used; ++r) {
                uint8_t rule[kRuleBytes];
                if (dmGetStruct(kKeyUserRules, rule, sizeof rule, uint32_t(r)) < 0) break;
                int32_t action, templateIndex;
                std::memcpy(&action, rule, 4);
                std::memcpy(&templateIndex, rule + 24, 4);
                if (action == 0 || templateIndex == kEmptyIndex || templateIndex < 0) continue;
                uint8_t t[kServiceTemplateBytes];
                if (dmGetStruct(kKeyUserServiceTemplates, t, sizeof t, uint32_t(templateIndex)) < 0)
                    continue;
                for (int k = 0; k < kTemplateServices && !used; ++k) {
                    int32_t index;
                    // The indexes start at byte 88 and take 64 times 4 bytes, so the last one ends
                    // at 344, the template's size.
                    std::memcpy(&index, t + 88 + 4 * k, 4);
                    used = index == p;
                }
            }
        }
        slot.status = used ? kInUse : kRegistered;
        setService(kKeyRegistered, i, slot);
        if (p >= 0) setService(kKeyPolicyServices, p, slot);
    }
    return 0;
}

// Reduces a mask to its top byte and one low bit. With top byte 0x01 the search starts at bit 0,
// so 0x01000006 gives 0x01000002.
int pmGetOneErrorCode(int mask) {
    if (mask == -1) return -1;
    const uint32_t m = uint32_t(mask);
    const uint32_t cls = m & 0xff000000u;
    if (cls == 0x01000000u) {
        for (int b = 0; b < 24; ++b)
            if (m & (1u << b)) return int(cls | (1u << b));
        return int(cls);
    }
    // Other masks lose bit 24 and are searched from bit 7 up: 0x03000180 gives 0x02000080. With no
    // bit set in that range, only the top byte remains.
    const uint32_t rest = m & ~0x01000000u;
    for (int b = 7; b < 24; ++b)
        if (rest & (1u << b)) return int((rest & 0xff000000u) | (1u << b));
    return int(rest & 0xff000000u);
}

// The value must hold kServiceBytes encoded bytes. Errors are gathered into one mask, so errno may
// combine several codes.
int validatePmService(uint32_t, const void* value) {
    uint8_t raw[kServiceBytes];
    std::memcpy(raw, value, sizeof raw);
    pmService_t s{};
    decodeService(raw, &s);
    if (s.status == kFree && s.name[0] == '\0') return 0;   // a cleared slot
    int errors = 0;
    const int p = s.protocol;
    if (p != 0 && p != 1 && p != 2 && p != 6 && p != 17 && p != 58) errors |= PM_E_INVALID;
    if (s.name[0] == '\0') errors |= PM_E_MISSING;
    if (s.client < 0 || s.client > 2) errors |= PM_E_INVALID;
    auto side = [&](int type, int low, int high) {
        if (type < 0 || type > 3) errors |= PM_E_INVALID;
        if (portless(p)) return;
        // A single port must have high 0, the form normalise produces: 80 with high 0 is accepted,
        // 80-80 is not.
        if (type == 2 && (low < 1 || low > 65535 || high != 0)) errors |= PM_E_SINGLE_PORT;
        if (type == 3 && (low == 0 || high == 0 || high > 65535 || low >= high))
            errors |= PM_E_PORT_RANGE;
        if (type == 1 && !((low == 0 && high == 0) || (low == 1 && high == 65535)))
            errors |= PM_E_INVALID;
    };
    side(s.localType, s.localLow, s.localHigh);
    side(s.remoteType, s.remoteLow, s.remoteHigh);
    if (errors) {
        errno = errors;
        return -1;
    }
    return 0;
}

// Only switches 0 to 9 of the key's 64 can be set here, and a non-zero argument is stored as 1.
int pmSetXcastService(tmSession_t session, int index, int on) {
    if (!session || index < 0 || index >= kBypassUsed) return fail(PM_E_INVALID);
    uint32_t v = on ? 1 : 0;
    return tmSetValue(session, kKeyBypass, &v, 4, uint32_t(index), 1) == TM_OK
               ? 0
               : fail(PM_E_INVALID);
}

// A null session reads the data manager directly. A bad index or a failed read counts as off.
int pmIsXcastServiceEnabled(tmSession_t session, int index) {
    if (index < 0 || index >= kBypassUsed) return 0;
    uint32_t v = 0;
    if (session) {
        if (tmGetValue(session, kKeyBypass, &v, 4, uint32_t(index), 1) != TM_OK) return 0;
    } else if (dmGetStruct(kKeyBypass, &v, 4, uint32_t(index)) < 0) {
        return 0;
    }
    return v != 0;
}

}  // extern "C"
