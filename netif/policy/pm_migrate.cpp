// Start-up: a policy stored by an older release is brought up to the services and address
// texts of this one before the policy is first applied.
#include <cstring>

#include "netif/netif.h"
#include "netif/policy/pm_private.h"

using namespace pm;

namespace {

// Corrects stored service and address records in place, then adds service records that the policy
// lacks. Each correction tests for the old value, so a record already corrected is left alone on a
// later start. Additions go through Migration to pmCreateUpdatePolicy, which stores the service,
// lists it in a user template and marks a registered slot as given. A free slot matches no name
// here, whatever text is left in it.
bool named(const pmService_t& s, const char* name) {
    return s.status != kFree && std::strncmp(s.name, name, PM_SERVICE_NAME) == 0;
}

// Gives the first template that lists the service, or -1, which addMissing takes as nothing to do.
int templateListing(int serviceIndex) {
    for (int t = 0; t < kUserServiceTemplates; ++t) {
        pmServiceTemplate_t st;
        if (getRecord(nullptr, kKeyUserServiceTemplates, t, &st) != 0) continue;
        for (int32_t i : st.services)
            if (i == serviceIndex) return t;
    }
    return -1;
}

// Compares the whole type, so a template that combines several type bits is not found by one of
// them.
int templateOfType(uint32_t type) {
    for (int t = 0; t < kUserServiceTemplates; ++t) {
        pmServiceTemplate_t st;
        if (getRecord(nullptr, kKeyUserServiceTemplates, t, &st) != 0) continue;
        if (st.type == type && st.name[0] != '\0') return t;
    }
    return -1;
}

// Registered slots handed to the migrated records, in order.
class Migration {
public:
    Migration() : nextRegistered_(pmGetServiceIndexByStatus(nullptr, kKeyRegistered, kFree, 0)) {}

    // Adds rec to template t unless the policy holds it already.
    void addMissing(const pmService_t& rec, int t) {
        if (t < 0 || nextRegistered_ < 0) return;
        if (pmGetServiceIndexByNameAndCfg(nullptr, kKeyPolicyServices, &rec) >= 0) return;
        // The slot is looked up again, not counted up, because a result of 0 can also mean that
        // the template was full; the registered slot is then still free and is found again.
        if (pmCreateUpdatePolicy(&rec, t, nextRegistered_) == 0)
            nextRegistered_ = pmGetServiceIndexByStatus(nullptr, kKeyRegistered, kFree, 0);
    }

private:
    int nextRegistered_;
};

// The triple 1, 0, 0 accepts any port on one side and 2, port, 0 fixes the other; client swaps the
// two sides.
pmService_t server(const char* name, int protocol, int port, int flags) {
    pmService_t r{};
    pmSetService(&r, 0, name, protocol, 1, 0, 0, 2, port, 0, kRegistered, 4, flags);
    return r;
}

pmService_t client(const char* name, int protocol, int port, int flags) {
    pmService_t r{};
    pmSetService(&r, 1, name, protocol, 2, port, 0, 1, 0, 0, kRegistered, 4, flags);
    return r;
}

void migrateServices() {
    Migration m;
    int wins = -1, wsPrint = -1;
    for (int i = 0; i < kPolicyServices; ++i) {
        pmService_t s{};
        // A failed read ends the service migration here, before any of the additions below.
        if (getService(kKeyPolicyServices, i, &s) != 0) return;
        bool changed = false;
        if (named(s, "mDNS")) {
            std::memset(s.name, 0, sizeof s.name);
            std::strcpy(s.name, "Bonjour");
            changed = true;
        }
        if (named(s, "WINS")) {
            if (wins < 0) wins = i;
            // Has to be tested before the flag is set, or the record would never count as changed.
            changed |= (s.flags & 0x8) == 0;
            s.flags |= 0x8;
        }
        if (named(s, "Web Services Print")) {
            if (wsPrint < 0) wsPrint = i;
            // Each side is tested by itself, so a TCP record with 5357 on one side only has just
            // that side moved to 5226.
            if (s.protocol == 6 && s.localLow == 5357) s.localLow = 5226, changed = true;
            if (s.protocol == 6 && s.remoteLow == 5357) s.remoteLow = 5226, changed = true;
        }
        if (changed) setService(kKeyPolicyServices, i, s);
    }
    if (wins >= 0) {
        // The new UDP port 137 records join the template that lists the first WINS record; when no
        // template lists it, nothing is added.
        const int t = templateListing(wins);
        m.addMissing(server("WINS", 17, 137, 9), t);
        m.addMissing(client("WINS", 17, 137, 9), t);
    }
    const int utilities = templateOfType(0x8);
    if (utilities >= 0) {
        m.addMissing(server("Color and Paper Management", 6, 8085, 9), utilities);
        m.addMissing(server("Color and Paper Management", 6, 8086, 9), utilities);
        m.addMissing(server("Deskhelm Utility", 6, 8090, 9), utilities);
    }
    if (wsPrint >= 0) {
        int t = templateOfType(0x2);
        // Type 0x10 is tried only when no named template has type 0x2.
        if (t < 0) t = templateOfType(0x10);
        m.addMissing(client("Web Services Print", 6, 3910, 0x13), t);
    }
}

void migrateAddresses() {
    for (int i = 0; i < kUserAddressTemplates; ++i) {
        pmIdTemplate_t t;
        if (getRecord(nullptr, kKeyUserAddressTemplates, i, &t) != 0) return;
        bool changed = false;
        // Both ends are corrected in the same copy, so one write below covers them.
        for (pmIpId_t* id : {&t.local, &t.remote}) {
            // An end text is replaced only in a kind 4 template whose start is exactly "::"; other
            // ranges keep theirs.
            if (t.kind == 4 && std::strcmp(id->start, "::") == 0 &&
                std::strcmp(id->end, kAllV6End) != 0) {
                std::memset(id->end, 0, sizeof id->end);
                std::strcpy(id->end, kAllV6End);
                changed = true;
            }
            if (t.kind == 16 && std::strcmp(id->start, "FE81::") == 0) {
                std::memset(id->start, 0, sizeof id->start);
                std::strcpy(id->start, "FEC0::");
                changed = true;
            }
        }
        if (changed) setRecord(nullptr, kKeyUserAddressTemplates, i, t);
    }
}

}  // namespace

namespace pm {

void migrateStoredPolicy() {
    migrateServices();
    migrateAddresses();
}

}  // namespace pm

extern "C" {

// Returns -1 for an index out of range, no free policy slot or a failed read or write. 0 means
// stored, or nothing done because the list was full.
int pmCreateUpdatePolicy(const pmService_t* rec, int templateIndex, int registeredIndex) {
    if (!rec || templateIndex < 0 || registeredIndex < 0 ||
        templateIndex >= kUserServiceTemplates || registeredIndex >= kRegisteredServices)
        return -1;
    const int slot = pmGetServiceIndexByStatus(nullptr, kKeyPolicyServices, kFree, 0);
    if (slot < 0) return -1;
    pmServiceTemplate_t t;
    if (getRecord(nullptr, kKeyUserServiceTemplates, templateIndex, &t) != 0) return -1;
    // A full list takes nothing, and the record is not stored where no template lists it.
    if (t.services[PM_TEMPLATE_SERVICES - 1] != kEmptyIndex) return 0;
    pmService_t stored = *rec;
    // A record stored as free would have its slot handed out again by the next search.
    if (stored.status == kFree) stored.status = kRegistered;
    // Stored before the template is changed, so that a failure here leaves no template listing an
    // empty slot.
    if (setService(kKeyPolicyServices, slot, stored) != 0) return -1;
    // An empty entry is certain to be found, since the last one was checked above.
    for (int32_t& i : t.services)
        if (i == kEmptyIndex) {
            i = slot;
            break;
        }
    if (setRecord(nullptr, kKeyUserServiceTemplates, templateIndex, t) != 0) return -1;
    pmService_t given = *rec;
    // Marks the registered slot as taken, so the next search for a free one passes over it.
    given.status = kGiven;
    return setService(kKeyRegistered, registeredIndex, given) == 0 ? 0 : -1;
}

}  // extern "C"
