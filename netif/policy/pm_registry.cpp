// The registry of the card's network services: every service registers what it listens on
// or sends to, so that the policy and the firewall know it.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "netif/netif.h"
#include "netif/policy/pm_private.h"

using namespace pm;

namespace {

constexpr int kTemplateBitsMask = ~(0x1 | 0x10000000 | 0x20000000);

// Registrations of several tasks would otherwise pick the same free slot.
std::recursive_mutex g_registryMutex;

int upper(int low, int high) { return high > low ? high : low; }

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

}  // namespace

namespace pm {

void lockRegistry() { g_registryMutex.lock(); }
void unlockRegistry() { g_registryMutex.unlock(); }

int registerInSession(tmSession_t s, pmService_t r) {
    if (r.name[0] == '\0') return fail(PM_E_MISSING);
    normalise(r);
    const int inPolicy = pmGetServiceIndexByService(s, kKeyPolicyServices, &r);
    int counts[32] = {};
    int useSlot = -1, freeSlot = -1;
    bool existing = false;
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t slot{};
        if (getService(s, kKeyRegistered, i, &slot) != 0) return fail(PM_E_INVALID);
        if (slot.status == kFree) {
            if (freeSlot < 0) freeSlot = i;
            continue;
        }
        if (std::strncmp(slot.name, r.name, PM_SERVICE_NAME) != 0) {
            const int shared = slot.flags & r.flags & kTemplateBitsMask;
            for (int b = 0; b < 32; ++b)
                if (shared & (1 << b)) ++counts[b];
            continue;
        }
        // A custom service of a registered name joins that registration.
        const bool custom = r.serviceClass == 1 && slot.status != kGiven;
        if (!custom && !samePorts(slot, r) && !within(r, slot)) continue;
        if (samePorts(slot, r) &&
            (slot.status == kGiven || (slot.status == kInUse && inPolicy >= 0))) {
            r.serviceClass = slot.serviceClass;
            useSlot = i;
            existing = true;
            break;
        }
        const bool inUse = slot.status == kInUse;
        slot.flags |= r.flags;
        if (r.serviceClass != slot.serviceClass && r.serviceClass != 0)
            slot.serviceClass = r.serviceClass;
        if (setService(s, kKeyRegistered, i, slot) != 0) return -1;
        return inUse && !custom ? 0 : PM_E_REGISTERED;
    }
    if (!existing)
        for (int b = 0; b < 32; ++b)
            if (counts[b] >= kTemplateServices) return PM_E_FULL;
    r.status = existing ? kInUse : kRegistered;
    if (useSlot < 0) useSlot = freeSlot;
    if (useSlot < 0) return PM_E_FULL;
    if (inPolicy >= 0 && setService(s, kKeyPolicyServices, inPolicy, r) != 0) return -1;
    return setService(s, kKeyRegistered, useSlot, r) == 0 ? 0 : -1;
}

int unregisterInSession(tmSession_t s, const pmService_t& rec, bool keepWhenInPolicy) {
    pmService_t r = rec;
    normalise(r);
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t slot{};
        if (getService(s, kKeyRegistered, i, &slot) != 0) return -1;
        if (slot.status == kFree || std::strncmp(slot.name, r.name, PM_SERVICE_NAME) != 0 ||
            !samePorts(slot, r))
            continue;
        if (keepWhenInPolicy && pmGetServiceIndexByService(s, kKeyPolicyServices, &slot) >= 0)
            return PM_E_IN_POLICY;
        return setService(s, kKeyRegistered, i, pmService_t{});
    }
    return 0;
}

}  // namespace pm

extern "C" {

int pmRegisterService(pmService_t* rec) { return pmRegisterServiceTM(nullptr, rec); }

int pmRegisterServiceTM(tmSession_t session, pmService_t* rec) {
    if (!rec || rec->name[0] == '\0') return fail(PM_E_MISSING);
    std::lock_guard<std::recursive_mutex> lk(g_registryMutex);
    return registerInSession(session, *rec);
}

int pmUnregisterService(pmService_t* rec) {
    if (!rec || rec->name[0] == '\0') return fail(PM_E_MISSING);
    std::lock_guard<std::recursive_mutex> lk(g_registryMutex);
    return unregisterInSession(nullptr, *rec, true);
}

int pmUpdateServiceStatus(void) {
    std::lock_guard<std::recursive_mutex> lk(g_registryMutex);
    pmRule_t rules[kUserRules];
    pmServiceTemplate_t templates[kUserServiceTemplates];
    for (int r = 0; r < kUserRules; ++r)
        if (getRecord(nullptr, kKeyUserRules, r, &rules[r]) != 0) rules[r] = freeRule();
    for (int t = 0; t < kUserServiceTemplates; ++t)
        if (getRecord(nullptr, kKeyUserServiceTemplates, t, &templates[t]) != 0)
            templates[t] = freeServiceTemplate();
    auto used = [&](int p) {
        for (const pmRule_t& rule : rules) {
            const int t = rule.serviceTemplate;
            if (rule.action == 0 || t < 0 || t >= kUserServiceTemplates) continue;
            for (int32_t index : templates[t].services)
                if (index == p) return true;
        }
        return false;
    };
    // A printer and card that both speak Xip2 0x400 or later serve the class-3 services
    // themselves; unused, they leave the registry.
    const bool printerServes = dmGetUint32D(cKeyXip2PeriphVersion, 0, 0) >= 0x400 &&
                               dmGetUint32D(cKeyXip2DeviceVersion, 0x500, 0) >= 0x400;
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t slot{};
        if (getService(kKeyRegistered, i, &slot) != 0) return -1;
        if (slot.status == kFree) continue;
        const int p = pmGetServiceIndexByService(nullptr, kKeyPolicyServices, &slot);
        slot.status = p >= 0 && used(p) ? kInUse : kRegistered;
        if (slot.status == kRegistered && printerServes && slot.serviceClass == 3) {
            setService(kKeyRegistered, i, pmService_t{});
            if (p >= 0) setService(kKeyPolicyServices, p, slot);
            continue;
        }
        setService(kKeyRegistered, i, slot);
        if (p >= 0) setService(kKeyPolicyServices, p, slot);
    }
    return 0;
}

int pmGetOneErrorCode(int mask) {
    if (mask == -1) return -1;
    const uint32_t m = uint32_t(mask);
    const uint32_t cls = m & 0xff000000u;
    if (cls == 0x01000000u) {
        for (int b = 0; b < 24; ++b)
            if (m & (1u << b)) return int(cls | (1u << b));
        return int(cls);
    }
    const uint32_t rest = m & ~0x01000000u;
    for (int b = 7; b < 24; ++b)
        if (rest & (1u << b)) return int((rest & 0xff000000u) | (1u << b));
    return int(rest & 0xff000000u);
}

int pmSetXcastService(tmSession_t session, int index, int on) {
    if (!session || index < 0 || index >= kBypassUsed) return fail(PM_E_INVALID);
    uint32_t v = on ? 1 : 0;
    return tmSetValue(session, kKeyBypass, &v, 4, uint32_t(index), 1) == TM_OK
               ? 0
               : fail(PM_E_INVALID);
}

int pmIsXcastServiceEnabled(tmSession_t session, int index) {
    if (index < 0 || index >= kBypassUsed) return 0;
    uint32_t v = 0;
    if (session) {
        if (tmGetValue(session, kKeyBypass, &v, 4, uint32_t(index), 1) & 0x80000000u) return 0;
    } else if (dmGetStruct(kKeyBypass, &v, 4, uint32_t(index)) < 0) {
        return 0;
    }
    return v != 0;
}

}  // extern "C"
