// The policy manager's part in a configuration commit: the check of every policy element the
// session changes, and the request for a reconfiguration when the policy was modified.
#include <cstring>

#include "config/dm/dm.h"
#include "netif/policy/pm_commit.h"
#include "netif/policy/pm_private.h"

using namespace pm;

namespace {

constexpr uint32_t kRefused = 0x80000000u, kRefusedByValidator = 0x90000000u;
constexpr uint32_t kReconfigPriority = 3, kReconfigFlags = 4;
// The user rule priorities the two default rules hold (their firewall slots).
constexpr uint32_t kDefaultPriorities[] = {1, 2};

struct Table {
    uint32_t key;
    int count;
    uint32_t bytes;
    int (*validate)(uint32_t, const void*);
};

const Table kTables[] = {
    {kKeyUserAddressTemplates, kUserAddressTemplates, kAddressTemplateBytes, validatePmIdPolicy},
    {kKeyUserServiceTemplates, kUserServiceTemplates, kServiceTemplateBytes, validatePmServicePolicy},
    {kKeyPolicyServices, kPolicyServices, kServiceBytes, validatePmService},
    {kKeyUserRules, kUserRules, kRuleBytes, validatePmRule},
};

// Whether the session holds a value of element i other than the stored one. An element the
// session may not read is one it cannot have changed (sessions of other configurators commit
// through here too).
bool changed(tmSession_t s, const Table& t, int i, uint8_t* staged) {
    uint8_t stored[kServiceTemplateBytes] = {};
    if (getPmArrayStruct(s, t.key, i, staged, t.bytes) != 0) return false;
    if (getPmArrayStruct(nullptr, t.key, i, stored, t.bytes) != 0) return true;
    return std::memcmp(staged, stored, t.bytes) != 0;
}

bool activeUserRule(const pmRule_t& r) {
    return r.disabled == 0 && r.kind != PM_KIND_ALL && r.kind != 1 && r.kind != 2;
}

// A changed rule that the firewall could not keep apart from the others, or could not apply.
int ruleErrors(tmSession_t s, int index, const pmRule_t& r) {
    if (!activeUserRule(r)) return 0;
    for (uint32_t p : kDefaultPriorities)
        if (r.priority == p) return PM_E_INVALID;
    for (int j = 0; j < kUserRules; ++j) {
        pmRule_t other;
        if (j == index || getRecord(s, kKeyUserRules, j, &other) != 0) continue;
        if (activeUserRule(other) && other.priority == r.priority) return PM_E_INVALID;
    }
    return 0;
}

// Whether an element carries a name the user chose (predefined templates keep theirs).
const char* userName(uint32_t key, const uint8_t* element) {
    if (key == kKeyUserAddressTemplates) {
        const auto* t = reinterpret_cast<const pmIdTemplate_t*>(element);
        return t->kind == PM_KIND_USER && t->name[0] ? t->name : nullptr;
    }
    if (key == kKeyUserServiceTemplates) {
        const auto* t = reinterpret_cast<const pmServiceTemplate_t*>(element);
        return t->owner != -9 && t->type != PM_KIND_ALL && t->name[0] ? t->name : nullptr;
    }
    return nullptr;
}

}  // namespace

extern "C" {

int pmPreCommitPolicy(tmSession_t s, uint32_t* status) {
    uint32_t local = 0;
    if (!status) status = &local;
    if (!s) {
        errno = PM_E_INVALID;
        *status = kRefusedByValidator;
        return int(kRefusedByValidator);
    }
    for (const Table& t : kTables) {
        for (int i = 0; i < t.count; ++i) {
            alignas(4) uint8_t e[kServiceTemplateBytes] = {};
            if (!changed(s, t, i, e)) continue;
            errno = 0;
            int errors = 0;
            if (t.validate(t.key, e) != 0) errors = errno ? errno : PM_E_INVALID;
            if (!errors && t.key == kKeyUserRules) {
                pmRule_t r;
                std::memcpy(&r, e, sizeof r);
                errors = ruleErrors(s, i, r);
            }
            if (errors) {
                errno = errors;
                *status = kRefusedByValidator;
                return int(kRefusedByValidator);
            }
            const char* name = userName(t.key, e);
            if (name && pmUniqueNameTest(s, t.key, t.count, name, i) != 0) {
                *status = kRefused;
                return int(kRefused);
            }
        }
    }
    return 0;
}

void pmEventHandle(tmSession_t s, int event, uint32_t* status) {
    uint32_t local = 0;
    if (!status) status = &local;
    if (event != TM_EVENT_COMMIT || !s) return;
    uint32_t modified = 0;
    if ((tmGetValue(s, kKeyStartupApplying, &modified, 4, 0, 0) & 0x80000000u) || modified != 1)
        return;
    uint32_t next = 0, current = 0;
    if ((tmGetValue(s, kKeyPolicyState, &next, 4, 0, 0) & 0x80000000u) ||
        dmGetUint32(kKeyPolicyState, &current, 0) < 0) {
        *status = kRefused;
        return;
    }
    if (current == 0 && next == 1) dmIncrement(kKeyRestartCount, 1, 0);
    if (current != 0 || next != 0)
        tmSetReConfig(s, kPolicyManager, kReconfigPriority, kReconfigFlags, 0, status);
}

}  // extern "C"
