// Editing of the policy inside a caller's configuration session: adding templates, services
// and rules, and deleting them with what only they used. Nothing here is stored before the
// caller commits; the registry lock is held for each step so that a registration of another
// task never sees a half-made change of the service tables.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netif/netif.h"
#include "netif/policy/pm_private.h"

using namespace pm;

namespace {

// Holds the registry lock for a scope, so each early return releases it. The functions here nest:
// pmAddServiceTemplate calls pmAddServiceToTemplateByType, which reaches
// pmAddOneServiceToTemplate, and each takes the lock. It therefore has to be one that the same
// task can take again. Copying is forbidden because a copy would unlock twice.
struct RegistryLock {
    RegistryLock() { lockRegistry(); }
    ~RegistryLock() { unlockRegistry(); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

bool userOrHigh(uint32_t key, uint32_t user, uint32_t high) { return key == user || key == high; }

// The policy-table index of an equal record, else a free slot with the record written in it.
int addPolicyService(tmSession_t s, const pmService_t& svc, uint32_t serviceKey) {
    // A copy is normalised, so that the search compares like with like and the caller's record
    // stays as it was.
    pmService_t rec = svc;
    normalise(rec);
    // Adding an equal service again returns the index of the first one, so several templates can
    // share one row.
    const int found = pmGetServiceIndexByService(s, serviceKey, &rec);
    if (found >= 0) return found;
    const int slot = pmGetServiceIndexByStatus(s, serviceKey, kFree, 0);
    if (slot < 0) return fail(PM_E_FULL);
    // A record stored with the free status would leave its slot looking empty, and the next
    // addition would overwrite it.
    if (rec.status == kFree) rec.status = kGiven;
    return setService(s, serviceKey, slot, rec) == 0 ? slot : -1;
}

// 0, or PM_E_FULL when the list has no empty slot.
int addIndex(pmServiceTemplate_t& t, int index) {
    // The whole list is searched for the index before an empty entry is filled. pmDeleteService
    // can leave gaps, so in a list of empty, 5 a single pass adding 5 would list it twice.
    for (int32_t i : t.services)
        if (i == index) return 0;
    for (int32_t& i : t.services)
        if (i == kEmptyIndex) {
            i = index;
            return 0;
        }
    // The code is returned without setting errno; callers that report through errno pass it to
    // fail().
    return PM_E_FULL;
}

// Adds every registered service that match() accepts: 0, PM_E_FULL or -1.
template <typename Match>
int addRegistered(tmSession_t s, pmServiceTemplate_t* t, Match match, bool* any) {
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t r{};
        if (getService(s, kKeyRegistered, i, &r) != 0) return -1;
        if (r.status == kFree || !match(r)) continue;
        // Set before the addition, so the caller can tell "nothing matched" from "matched, but
        // could not be added".
        if (any) *any = true;
        // The template lists the index of the copy in the policy table, not the index in the
        // registered table.
        const int rc = pmAddOneServiceToTemplate(s, t, &r, kKeyPolicyServices);
        if (rc != 0) return rc;
    }
    return 0;
}

// Counts the rules that refer to a template: address selects which of the two index fields is
// compared. A skipRule of -1 leaves no rule out. The result is -1 when a rule cannot be read, so
// callers must not take a nonzero result for a count without checking its sign.
int rulesUsing(tmSession_t s, int index, bool address, int skipRule) {
    int n = 0;
    for (int i = 0; i < kUserRules; ++i) {
        if (i == skipRule) continue;
        pmRule_t r;
        if (getRecord(s, kKeyUserRules, i, &r) != 0) return -1;
        // PM_KIND_ALL marks a free rule slot, whose index fields refer to nothing.
        if (r.kind == PM_KIND_ALL) continue;
        if ((address ? r.idTemplate : r.serviceTemplate) == index) ++n;
    }
    return n;
}

// Looks through the user service templates as the session sees them, so a template freed earlier
// in the same session no longer holds its services.
bool listedByTemplate(tmSession_t s, int serviceIndex) {
    for (int i = 0; i < kUserServiceTemplates; ++i) {
        pmServiceTemplate_t t;
        if (getRecord(s, kKeyUserServiceTemplates, i, &t) != 0) return true;   // keep on doubt
        for (int32_t k : t.services)
            if (k == serviceIndex) return true;
    }
    return false;
}

// Writes a new template in the first free slot once it is valid and, when the caller named
// it, its name is not taken: 0, or -1 with errno set.
template <typename T>
int storeTemplate(tmSession_t s, uint32_t tableKey, const T& t,
                  int (*validate)(uint32_t, const void*), bool named, int* index) {
    // Validation, name and free slot are all settled before the write, so a refused template
    // leaves its table unchanged.
    if (validate(tableKey, &t) != 0) return -1;
    // The -1 says that no element of the table is the template itself; the commit check passes the
    // element's own index there instead.
    if (named && pmUniqueNameTest(s, tableKey, tableSize(tableKey), t.name, -1) != 0) return -1;
    const int slot = pmIsFull(s, tableKey);
    if (slot < 0) return -1;
    // pmIsFull answers with a slot, a negative error or PM_E_FULL. The last is positive and would
    // pass for a slot without this test.
    if (slot == PM_E_FULL) return fail(PM_E_FULL);
    if (setRecord(s, tableKey, slot, t) != 0) return -1;
    if (index) *index = slot;
    return 0;
}

// Returns 0, -1 with errno set, or the positive PM_E_IN_POLICY when a rule still uses the
// template, which is then kept. Callers hold the registry lock.
int deleteTemplateAt(tmSession_t s, int index, int kind) {
    if (kind == PM_CAT_ADDRESS) {
        if (index < 0 || index >= kUserAddressTemplates) return fail(PM_E_INVALID);
        const int users = rulesUsing(s, index, true, -1);
        if (users < 0) return -1;
        if (users > 0) return PM_E_IN_POLICY;
        return setRecord(s, kKeyUserAddressTemplates, index, freeIdTemplate());
    }
    if (kind != PM_CAT_SERVICE || index < 0 || index >= kUserServiceTemplates)
        return fail(PM_E_INVALID);
    const int users = rulesUsing(s, index, false, -1);
    if (users < 0) return -1;
    if (users > 0) return PM_E_IN_POLICY;
    if (setRecord(s, kKeyUserServiceTemplates, index, freeServiceTemplate()) != 0) return -1;
    // Runs after the template is freed, since until then its services still count as listed. The
    // sweep covers the whole policy table: a service that no user template lists goes too, even if
    // it never belonged to this template.
    return pmDeleteUnusedIpsecService(s) < 0 ? -1 : 0;
}

}  // namespace

extern "C" {

// Adds the caller's entry or, when that is null, the predefined template of the given kind;
// predefined is ignored when there is an entry. Success is 0 here, but 1 in pmAddServiceTemplate.
int pmAddIdTemplate(tmSession_t s, const pmIdTemplate_t* entry, uint32_t predefined,
                    uint32_t tableKey, int* index) {
    if (!s) return fail(PM_E_MISSING);
    if (!userOrHigh(tableKey, kKeyUserAddressTemplates, kKeyHiAddressTemplates))
        return fail(PM_E_INVALID);
    pmIdTemplate_t t{};
    if (entry) {
        t = *entry;
    } else if (!pmGetDefaultTemplate(&t, predefined, PM_CAT_ADDRESS, 0) ||
               predefined == PM_KIND_ALL) {
        return fail(PM_E_INVALID);
    }
    const int n = tableSize(tableKey);
    if (!entry) {
        for (int i = 0; i < n; ++i) {   // a predefined template is kept once
            pmIdTemplate_t e;
            if (getRecord(s, tableKey, i, &e) != 0) return -1;
            // Asking again for a predefined template succeeds with the index of the one already
            // there.
            if (e.kind == predefined) {
                if (index) *index = i;
                return 0;
            }
        }
    }
    // Only a caller's entry has its name tested; a predefined template keeps its fixed name.
    return storeTemplate(s, tableKey, t, validatePmIdPolicy, entry != nullptr, index);
}

// Returns 1 on success and -1 with errno set otherwise. A caller's entry is stored with the
// service indices it already lists; a predefined template is first filled with the services of its
// type.
int pmAddServiceTemplate(tmSession_t s, const pmServiceTemplate_t* entry, uint32_t predefined,
                         uint32_t tableKey, int* index) {
    if (!s) return fail(PM_E_MISSING);
    if (!userOrHigh(tableKey, kKeyUserServiceTemplates, kKeyHiServiceTemplates))
        return fail(PM_E_INVALID);
    RegistryLock lock;
    pmServiceTemplate_t t{};
    const int n = tableSize(tableKey);
    if (entry) {
        t = *entry;
    } else {
        if (!pmGetDefaultTemplate(&t, predefined, PM_CAT_SERVICE, 0)) return fail(PM_E_INVALID);
        for (int i = 0; i < n; ++i) {   // a predefined template is kept once
            pmServiceTemplate_t e;
            if (getRecord(s, tableKey, i, &e) != 0) return -1;
            // Owner -9 marks a predefined template, so a user's template of the same type is not
            // mistaken for it.
            if (e.owner == -9 && e.type == predefined) {
                if (index) *index = i;
                return 1;
            }
        }
        if (tableKey == kKeyUserServiceTemplates) {
            // The registered services of this type are copied into the policy table and listed in
            // t, because user templates refer to policy rows.
            const int rc = pmAddServiceToTemplateByType(s, &t, predefined);
            // A positive code such as PM_E_FULL goes into errno, so that no positive value but the
            // 1 for success is returned.
            if (rc != 0) return rc < 0 ? -1 : fail(rc);
        } else {
            // High-level templates list the built-in services in place.
            for (int i = pmGetServiceIndexByPolicyMap(s, kKeyHiServices, predefined, 0); i >= 0;
                 i = pmGetServiceIndexByPolicyMap(s, kKeyHiServices, predefined, i + 1))
                if (addIndex(t, i) != 0) return fail(PM_E_FULL);
        }
    }
    if (storeTemplate(s, tableKey, t, validatePmServicePolicy, entry != nullptr, index) != 0)
        return -1;
    return 1;
}

// The template is the caller's copy in memory: only the service row is staged, and the caller
// still has to store t. PM_E_FULL stands for a full service table as well as a full list in the
// template.
int pmAddOneServiceToTemplate(tmSession_t s, pmServiceTemplate_t* t, const pmService_t* svc,
                              uint32_t serviceKey) {
    if (!t || !svc || svc->name[0] == '\0') return fail(PM_E_MISSING);
    if (serviceKey != kKeyPolicyServices && serviceKey != kKeyHiServices)
        return fail(PM_E_INVALID);
    RegistryLock lock;
    const int index = addPolicyService(s, *svc, serviceKey);
    // addPolicyService returns a negative value for each kind of failure, so errno has to tell a
    // full table from the rest.
    if (index < 0) return errno == PM_E_FULL ? PM_E_FULL : -1;
    return addIndex(*t, index);
}

int pmAddServiceToTemplate(tmSession_t s, pmServiceTemplate_t* t, const char* name) {
    if (!t || !name || !*name) return fail(PM_E_MISSING);
    RegistryLock lock;
    bool any = false;
    // A name may be registered more than once, for instance with different ports, and each such
    // record is added.
    const int rc = addRegistered(
        s, t, [&](const pmService_t& r) { return std::strncmp(r.name, name, PM_SERVICE_NAME) == 0; },
        &any);
    // The search ends here on an error or on a match; the policy's own rows are tried only when no
    // registered service has the name.
    if (rc != 0 || any) return rc;
    // Not registered (yet): the policy's own rows of that name.
    for (int i = 0; i < kPolicyServices; ++i) {
        pmService_t p{};
        if (getService(s, kKeyPolicyServices, i, &p) != 0) return -1;
        if (p.status == kFree || std::strncmp(p.name, name, PM_SERVICE_NAME) != 0) continue;
        any = true;
        // The row is already in the policy table, so only its index is listed.
        if (addIndex(*t, i) != 0) return PM_E_FULL;
    }
    return any ? 0 : fail(PM_E_INVALID);
}

// PM_KIND_ALL takes each registered service; otherwise one bit in common is enough. With typeBit
// 4, flags 6 match (6 & 4 is 4) and flags 3 do not. Finding none is still a success, unlike in
// pmAddServiceToTemplate.
int pmAddServiceToTemplateByType(tmSession_t s, pmServiceTemplate_t* t, uint32_t typeBit) {
    if (!t) return fail(PM_E_MISSING);
    RegistryLock lock;
    return addRegistered(
        s, t,
        [&](const pmService_t& r) {
            return typeBit == PM_KIND_ALL || (uint32_t(r.flags) & typeBit) != 0;
        },
        nullptr);
}

// Fills *rec from the arguments, checks it, and adds it to the policy and on request to the
// registered services. Returns 0, PM_E_REGISTERED when the name belongs to another service,
// PM_E_FULL, or -1.
int pmAddCustomService(tmSession_t s, pmService_t* rec, int client, int localType, int localLow,
                       int localHigh, int remoteType, int remoteLow, int remoteHigh,
                       int protocol, int registerIt) {
    if (!s || !rec || rec->name[0] == '\0') return fail(PM_E_MISSING);
    // pmSetService writes into *rec, so the name is taken out first instead of passing it a
    // pointer into the record it is filling.
    char name[PM_SERVICE_NAME];
    std::snprintf(name, sizeof name, "%s", rec->name);
    pmSetService(rec, client, name, protocol, remoteType, remoteLow, remoteHigh, localType,
                 localLow, localHigh, kGiven, 1, 1);
    uint8_t raw[kServiceBytes];
    // The validator works on the stored byte form, so the record is encoded for it first.
    encodeService(*rec, raw);
    if (validatePmService(kKeyPolicyServices, raw) != 0) return -1;
    RegistryLock lock;
    // The rows of the policy table were normalised when added; the ports can only be compared
    // fairly in the same form.
    pmService_t wanted = *rec;
    normalise(wanted);
    // The name belongs to another service: a different custom service or one of the card's.
    auto clash = [&](uint32_t key, int size) {
        for (int i = 0; i < size; ++i) {
            pmService_t e{};
            // A row that cannot be read counts as a clash, so the service is refused when in
            // doubt.
            if (getService(s, key, i, &e) != 0) return true;
            // The same name is accepted only for a class 1 record with the same ports, which makes
            // adding a custom service twice harmless.
            if (e.status != kFree && std::strncmp(e.name, name, PM_SERVICE_NAME) == 0 &&
                !(samePorts(e, wanted) && e.serviceClass == 1))
                return true;
        }
        return false;
    };
    // Both tables are checked before the first write, so a name clash changes nothing.
    if (clash(kKeyPolicyServices, kPolicyServices) || clash(kKeyRegistered, kRegisteredServices))
        return PM_E_REGISTERED;
    if (addPolicyService(s, wanted, kKeyPolicyServices) < 0)
        return errno == PM_E_FULL ? PM_E_FULL : -1;
    if (registerIt) {
        const int rc = registerInSession(s, wanted);
        // Only a full table and negative results are passed on; another positive code counts as
        // success.
        if (rc == PM_E_FULL || rc < 0) return rc;
    }
    return 0;
}

// Returns the policy index of the service, or -1. Unlike pmAddIpsecService, it takes the caller's
// record as it is and does not look for registered ones of that name.
int pmAddOneIpsecService(tmSession_t s, pmService_t* rec) {
    if (!s || !rec || rec->name[0] == '\0') return fail(PM_E_MISSING);
    RegistryLock lock;
    const int index = addPolicyService(s, *rec, kKeyPolicyServices);
    if (index < 0) return -1;
    const int rc = registerInSession(s, *rec);
    // PM_E_FULL is positive and would be read as an index, so it is moved to errno.
    if (rc == PM_E_FULL) return fail(PM_E_FULL);
    return rc < 0 ? -1 : index;
}

// Registered services of the same name take precedence: their records are copied, and the ports in
// *rec are used only when there are none. Returns the index of the first service added or found.
int pmAddIpsecService(tmSession_t s, pmService_t* rec, int registerIt) {
    if (!s || !rec || rec->name[0] == '\0') return fail(PM_E_MISSING);
    RegistryLock lock;
    int first = -1;
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t r{};
        if (getService(s, kKeyRegistered, i, &r) != 0) return -1;
        if (r.status == kFree || std::strncmp(r.name, rec->name, PM_SERVICE_NAME) != 0) continue;
        const int index = addPolicyService(s, r, kKeyPolicyServices);
        if (index < 0) return -1;
        if (first < 0) first = index;
        if (registerIt && registerInSession(s, r) < 0) return -1;
    }
    if (first >= 0) return first;
    const int index = addPolicyService(s, *rec, kKeyPolicyServices);
    if (index < 0) return -1;
    if (registerIt) {
        const int rc = registerInSession(s, *rec);
        if (rc == PM_E_FULL) return fail(PM_E_FULL);
        if (rc < 0) return -1;
    }
    return index;
}

// Copies the services into the policy table without listing them in a template. Until a template
// does so, pmDeleteUnusedIpsecService would remove them again.
int pmAddIpsecServiceByType(tmSession_t s, uint32_t typeBit) {
    if (!s) return fail(PM_E_MISSING);
    RegistryLock lock;
    // Each search resumes one past the last hit; a negative index ends the loop.
    for (int i = pmGetServiceIndexByPolicyMap(s, kKeyRegistered, typeBit, 0); i >= 0;
         i = pmGetServiceIndexByPolicyMap(s, kKeyRegistered, typeBit, i + 1)) {
        pmService_t r{};
        if (getService(s, kKeyRegistered, i, &r) != 0) return -1;
        if (addPolicyService(s, r, kKeyPolicyServices) < 0) return -1;
    }
    return 0;
}

// Overwrites the slot whatever it held: kinds 1 and 2 write a default rule with the action,
// PM_KIND_ALL empties the slot. Returns 1 on success, and its own refusals do not set errno.
int pmAddRuleTemplate(tmSession_t s, int index, uint32_t kind, int action) {
    if (!s || index < 0 || index >= kUserRules) return -1;
    pmRule_t r;
    if (kind == 1 || kind == 2)
        r = defaultRule(kind, action);
    else if (kind == PM_KIND_ALL)
        r = freeRule();
    else
        return -1;
    return setRecord(s, kKeyUserRules, index, r) == 0 ? 1 : -1;
}

// Slots 0 and 1 hold the default rules and cannot be deleted. Later rules move down by one, so an
// index the caller kept for one of them is no longer right.
int pmDeleteRule(tmSession_t s, int index) {
    if (!s || index < 2 || index >= kUserRules) return fail(PM_E_INVALID);
    RegistryLock lock;
    pmRule_t victim;
    // Kept because the shift overwrites the slot, while the rule's template indices are needed
    // afterwards.
    if (getRecord(s, kKeyUserRules, index, &victim) != 0) return -1;
    if (victim.kind == PM_KIND_ALL) return fail(PM_E_INVALID);
    // The later rules move down so that the user rules stay one block after the defaults.
    for (int i = index; i + 1 < kUserRules; ++i) {
        pmRule_t next;
        if (getRecord(s, kKeyUserRules, i + 1, &next) != 0) return -1;
        // Deleting slot 3 puts rule 4 in slot 3, rule 5 in slot 4 and so on. The last slot has no
        // successor and is freed separately after the loop.
        if (setRecord(s, kKeyUserRules, i, next) != 0) return -1;
    }
    if (setRecord(s, kKeyUserRules, kUserRules - 1, freeRule()) != 0) return -1;
    // Counted only now that the rule is gone, or it would count as a user itself. A template
    // shared with another rule stays; a negative index means the rule had none.
    if (victim.idTemplate >= 0 && rulesUsing(s, victim.idTemplate, true, -1) == 0 &&
        deleteTemplateAt(s, victim.idTemplate, PM_CAT_ADDRESS) < 0)
        return -1;
    // Freeing the service template also sweeps out the services that are then in no user template.
    if (victim.serviceTemplate >= 0 && rulesUsing(s, victim.serviceTemplate, false, -1) == 0 &&
        deleteTemplateAt(s, victim.serviceTemplate, PM_CAT_SERVICE) < 0)
        return -1;
    return 0;
}

int pmDeleteTemplateByIndex(tmSession_t s, int index, int kind) {
    if (!s) return fail(PM_E_MISSING);
    RegistryLock lock;
    return deleteTemplateAt(s, index, kind);
}

int pmDeleteTemplate(tmSession_t s, const char* name, int kind) {
    if (!s || !name || !*name) return fail(PM_E_MISSING);
    const uint32_t key = kind == PM_CAT_ADDRESS ? kKeyUserAddressTemplates
                         : kind == PM_CAT_SERVICE ? kKeyUserServiceTemplates
                                                  : 0u;
    if (!key) return fail(PM_E_INVALID);
    RegistryLock lock;
    for (int i = 0; i < tableSize(key); ++i) {
        // Sized for a service template and used for both kinds; the length passed to the read is
        // that of the kind asked for.
        uint8_t element[kServiceTemplateBytes];
        if (getPmArrayStruct(s, key, i, element,
                             uint32_t(kind == PM_CAT_ADDRESS ? kAddressTemplateBytes
                                                             : kServiceTemplateBytes)) != 0)
            return -1;
        const char* own = kind == PM_CAT_ADDRESS
                              ? reinterpret_cast<pmIdTemplate_t*>(element)->name
                              : reinterpret_cast<pmServiceTemplate_t*>(element)->name;
        // Only the first template of that name is deleted, and PM_E_IN_POLICY comes back when a
        // rule still uses it.
        if (std::strncmp(own, name, PM_SERVICE_NAME) == 0) return deleteTemplateAt(s, i, kind);
    }
    return fail(PM_E_INVALID);
}

// Deletes each policy row with this name and class. Being listed in a template does not prevent
// it, unlike a template that a rule uses.
int pmDeleteService(tmSession_t s, const char* name, int serviceClass) {
    if (!s || !name || !*name) return fail(PM_E_MISSING);
    RegistryLock lock;
    bool found = false;
    for (int i = 0; i < kPolicyServices; ++i) {
        pmService_t p{};
        if (getService(s, kKeyPolicyServices, i, &p) != 0) return -1;
        if (p.status == kFree || p.serviceClass != serviceClass ||
            std::strncmp(p.name, name, PM_SERVICE_NAME) != 0)
            continue;
        found = true;
        for (int t = 0; t < kUserServiceTemplates; ++t) {
            pmServiceTemplate_t st;
            if (getRecord(s, kKeyUserServiceTemplates, t, &st) != 0) return -1;
            bool changed = false;
            // The index is taken out of the templates before the row is freed. Otherwise they
            // would point at whatever service is put in that slot next.
            for (int32_t& k : st.services)
                if (k == i) k = kEmptyIndex, changed = true;
            // Templates that did not list the service are not written, so the session holds no
            // needless change of them.
            if (changed && setRecord(s, kKeyUserServiceTemplates, t, st) != 0) return -1;
        }
        if (setService(s, kKeyPolicyServices, i, pmService_t{}) != 0) return -1;
    }
    // The card's own services stay registered by the applications that own them.
    if (serviceClass != 4)
        for (int i = 0; i < kRegisteredServices; ++i) {
            pmService_t r{};
            if (getService(s, kKeyRegistered, i, &r) != 0) return -1;
            if (r.status == kFree || r.serviceClass != serviceClass ||
                std::strncmp(r.name, name, PM_SERVICE_NAME) != 0)
                continue;
            found = true;
            if (setService(s, kKeyRegistered, i, pmService_t{}) != 0) return -1;
        }
    // Having found no service of that name and class is an error, not an empty success.
    return found ? 0 : fail(PM_E_INVALID);
}

// Returns the number of rows freed, so 0 is a success and callers test for a negative result.
int pmDeleteUnusedIpsecService(tmSession_t s) {
    if (!s) return fail(PM_E_MISSING);
    RegistryLock lock;
    int deleted = 0;
    for (int i = 0; i < kPolicyServices; ++i) {
        pmService_t p{};
        if (getService(s, kKeyPolicyServices, i, &p) != 0) return -1;
        // A template that cannot be read makes the service count as listed, so a read error never
        // deletes a service that is in use.
        if (p.status == kFree || listedByTemplate(s, i)) continue;
        if (setService(s, kKeyPolicyServices, i, pmService_t{}) != 0) return -1;
        ++deleted;
    }
    return deleted;
}

// Puts the policy back to its initial form inside the session: two default rules that drop, empty
// tables, and the bypass and fail-safe switches reset. The policy state is left alone, so callers
// that also want filtering off set it themselves.
int pmDeletePolicy(tmSession_t s) {
    if (!s) return fail(PM_E_MISSING);
    RegistryLock lock;
    // The results are gathered with OR, so a failed write does not stop the rest; the caller gets
    // one error at the end and should not commit.
    int rc = 0;
    for (int i = 0; i < kUserRules; ++i)
        rc |= setRecord(s, kKeyUserRules, i, i < 2 ? defaultRule(uint32_t(i + 1), 4) : freeRule());
    for (int i = 0; i < kUserServiceTemplates; ++i)
        rc |= setRecord(s, kKeyUserServiceTemplates, i, freeServiceTemplate());
    for (int i = 0; i < kUserAddressTemplates; ++i)
        rc |= setRecord(s, kKeyUserAddressTemplates, i, freeIdTemplate());
    for (int i = 0; i < kPolicyServices; ++i)
        rc |= setService(s, kKeyPolicyServices, i, pmService_t{});
    for (int i = 0; i < kBypassSwitches; ++i) {
        // Switches 0 to 8 are turned on, and a higher one is turned off.
        uint32_t v = i < 9 ? 1 : 0;
        rc |= setPmArrayStruct(s, kKeyBypass, i, &v, 4);
    }
    uint32_t zero = 0;
    if (tmSetValue(s, kKeyFailSafe, &zero, 4, 0, 0) != TM_OK) rc = -1;
    if (tmSetValue(s, kKeyFailure, &zero, 4, 0, 0) != TM_OK) rc = -1;
    return rc == 0 ? 0 : fail(PM_E_INVALID);
}

}  // extern "C"
