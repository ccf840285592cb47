// The predefined templates of the policy: what each holds, their language-store names, and
// the enumeration the pages and menus use.
#include <cstdio>
#include <cstring>

#include "config/nls/nls.h"
#include "netif/netif.h"
#include "netif/policy/pm_private.h"

namespace pm {

namespace {

// Language-store messages of the template names.
enum : int {
    kMsgAllServices = 0x0E1A,
    kMsgPrint = 0x0E1B,
    kMsgManagement = 0x0E1C,
    kMsgUtility = 0x0E1D,
    kMsgPrintProtocols = 0x0E1E,
    kMsgManagementProtocols = 0x0E1F,
    kMsgIcmp = 0x0E20,
    kMsgNeighbour = 0x0E21,
    kMsgFailSafe = 0x0E22,
    kMsgBypass = 0x0E23,
    kMsgKerberos = 0x0E24,
    kMsgAllAddresses = 0x0E25,
    kMsgAllV4 = 0x0E26,
    kMsgV4Multicast = 0x0E27,
    kMsgAllV6 = 0x0E28,
    kMsgV6Multicast = 0x0E29,
    kMsgV6SiteLocal = 0x0E2A,
    kMsgV6LinkLocal = 0x0E2B,
};

constexpr pmIpId_t id(uint32_t kind, const char* start, const char* end) {
    pmIpId_t i{};
    i.kind = kind;
    for (int k = 0; start[k] && k < PM_ADDRESS_TEXT - 1; ++k) i.start[k] = start[k];
    for (int k = 0; end[k] && k < PM_ADDRESS_TEXT - 1; ++k) i.end[k] = end[k];
    return i;
}

constexpr pmIpId_t kAllV4 = id(3, "0.0.0.0", "255.255.255.255");
constexpr pmIpId_t kAllV6 = id(7, "::", kAllV6End);

int findService(uint32_t type) {
    for (int i = 0; i < kPredefinedServiceCount; ++i)
        if (kPredefinedServices[i].type == type) return i;
    return -1;
}

int findAddress(uint32_t kind) {
    for (int i = 0; i < kPredefinedAddressCount; ++i)
        if (kPredefinedAddresses[i].kind == kind) return i;
    return -1;
}

// Address texts are hexadecimal for IPv6: either case names the same address.
bool sameText(const char* a, const char* b) {
    for (int i = 0; i < PM_ADDRESS_TEXT; ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 32) : b[i];
        if (x != y) return false;
        if (!x) return true;
    }
    return true;
}

bool sameId(const pmIpId_t& a, const pmIpId_t& b) {
    return a.kind == b.kind && sameText(a.start, b.start) && sameText(a.end, b.end);
}

void setText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

}  // namespace

// The first entry is the free element of the table ("all services"); template bits as the
// services carry them in their flags.
const PredefinedService kPredefinedServices[] = {
    {PM_KIND_ALL, kMsgAllServices}, {0x2, kMsgPrint},       {0x4, kMsgManagement},
    {0x8, kMsgUtility},             {0x10, kMsgPrintProtocols},
    {0x20, kMsgManagementProtocols}, {0x800, kMsgIcmp},     {0x1000, kMsgNeighbour},
    {0x2000, kMsgFailSafe},         {0x4000, kMsgBypass},   {0x8000, kMsgKerberos},
};
const int kPredefinedServiceCount = int(sizeof kPredefinedServices / sizeof *kPredefinedServices);

const PredefinedAddress kPredefinedAddresses[] = {
    {PM_KIND_ALL, kMsgAllAddresses, id(8, "0", "0"), id(8, "0", "0")},
    {1, kMsgAllV4, kAllV4, kAllV4},
    {2, kMsgV4Multicast, kAllV4, id(1, "224.0.0.0", "239.255.255.255")},
    {4, kMsgAllV6, kAllV6, kAllV6},
    {8, kMsgV6Multicast, kAllV6, id(5, "FF00::", kAllV6End)},
    {16, kMsgV6SiteLocal, id(6, "FEC0::", "10"), id(6, "FEC0::", "10")},
    {128, kMsgV6LinkLocal, id(5, "FE80::", "FE80:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"),
     id(5, "FE80::", "FE80:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF")},
};
const int kPredefinedAddressCount = int(sizeof kPredefinedAddresses / sizeof *kPredefinedAddresses);

}  // namespace pm

using namespace pm;

extern "C" {

void* pmGetDefaultTemplate(void* rec, uint32_t kind, int category, int flag) {
    if (!rec) return nullptr;
    switch (category) {
    case PM_CAT_ADDRESS: {
        const int i = findAddress(kind);
        if (i < 0) return nullptr;
        auto* t = static_cast<pmIdTemplate_t*>(rec);
        *t = pmIdTemplate_t{};
        t->kind = kind;
        t->local = kPredefinedAddresses[i].local;
        t->remote = kPredefinedAddresses[i].remote;
        if (kind != PM_KIND_ALL) pmGetTemplateName(kind, category, t->name, sizeof t->name, 0);
        return t;
    }
    case PM_CAT_SERVICE: {
        if (findService(kind) < 0) return nullptr;
        auto* t = static_cast<pmServiceTemplate_t*>(rec);
        *t = freeServiceTemplate();
        t->type = kind;
        if (kind != PM_KIND_ALL) {
            t->owner = -9;
            pmGetTemplateName(kind, category, t->name, sizeof t->name, 0);
        }
        return t;
    }
    case PM_CAT_RULE: {
        auto* r = static_cast<pmRule_t*>(rec);
        if (kind == PM_KIND_ALL) {
            *r = freeRule();
            return r;
        }
        if (kind != 1 && kind != 2) return nullptr;
        *r = defaultRule(kind, flag ? flag : 4);
        return r;
    }
    default: return nullptr;
    }
}

pmIdTemplate_t* pmGetDefaultIpId(pmIdTemplate_t* rec) {
    if (!rec) return nullptr;
    *rec = pmIdTemplate_t{};
    rec->kind = PM_KIND_ALL;
    rec->local = rec->remote = kPredefinedAddresses[0].local;
    return rec;
}

int pmGetNumPreDefinedTemplates(int category) {
    if (category == PM_CAT_SERVICE) return kPredefinedServiceCount;
    if (category == PM_CAT_ADDRESS) return kPredefinedAddressCount;
    return 0;
}

uint32_t pmGetNextPreDefinedTemplate(int category, uint32_t current) {
    const int n = pmGetNumPreDefinedTemplates(category);
    bool take = current == 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t k = category == PM_CAT_SERVICE ? kPredefinedServices[i].type
                                                      : kPredefinedAddresses[i].kind;
        if (take) return k;
        take = k == current;
    }
    return 0;
}

int pmGetPreDefinedTemplates(int category, uint32_t* kinds, int max) {
    int n = 0;
    for (uint32_t k = pmGetNextPreDefinedTemplate(category, 0); k && n < max;
         k = pmGetNextPreDefinedTemplate(category, k))
        if (kinds) kinds[n++] = k;
    return n;
}

int pmGetNonEmptyPreDefinedTemplates(uint32_t* kinds, int max) {
    int n = 0;
    for (int i = 0; i < kPredefinedServiceCount && n < max; ++i) {
        const uint32_t type = kPredefinedServices[i].type;
        const bool any = type == PM_KIND_ALL
                             ? pmGetServiceIndexByStatus(nullptr, kKeyRegistered, kRegistered, 0) >= 0 ||
                                   pmGetServiceIndexByStatus(nullptr, kKeyRegistered, kInUse, 0) >= 0
                             : pmGetServiceIndexByPolicyMap(nullptr, kKeyRegistered, type, 0) >= 0;
        if (any && kinds) kinds[n++] = type;
    }
    return n;
}

uint32_t pmGetPreDefinedTemplateByIpId(const pmIdTemplate_t* t) {
    if (!t) return 0;
    for (int i = 1; i < kPredefinedAddressCount; ++i)
        if (sameId(kPredefinedAddresses[i].local, t->local) &&
            sameId(kPredefinedAddresses[i].remote, t->remote))
            return kPredefinedAddresses[i].kind;
    return 0;
}

int pmGetTemplateName(uint32_t kind, int category, char* out, int outSize, int lang) {
    int message = -1;
    if (category == PM_CAT_SERVICE) {
        const int i = findService(kind);
        if (i >= 0) message = kPredefinedServices[i].message;
    } else if (category == PM_CAT_ADDRESS) {
        const int i = findAddress(kind);
        if (i >= 0) message = kPredefinedAddresses[i].message;
    }
    if (message < 0 || !out || outSize <= 0) return -1;
    setText(out, size_t(outSize), nlsGetStrPtr(message, lang));
    return int(std::strlen(out));
}

int pmGetIdTemplateNameToDisplay(const pmIdTemplate_t* t, char* out, int outSize) {
    if (!t || !out || outSize <= 0) return -1;
    if (t->kind != PM_KIND_USER && findAddress(t->kind) >= 0)
        return pmGetTemplateName(t->kind, PM_CAT_ADDRESS, out, outSize, NLS_LANG_CURRENT);
    char name[PM_SERVICE_NAME + 1] = {};
    std::memcpy(name, t->name, PM_SERVICE_NAME);
    setText(out, size_t(outSize), name);
    return int(std::strlen(out));
}

int pmGetNumServicesByTemplate(tmSession_t s, const pmServiceTemplate_t* t) {
    if (!t) return -1;
    int n = 0;
    for (int32_t i : t->services)
        if (i != kEmptyIndex) ++n;
    if (n || t->owner != -9) return n;
    // A predefined template not yet filled: what it would take from the registry.
    for (int i = pmGetServiceIndexByPolicyMap(s, kKeyRegistered, t->type, 0); i >= 0;
         i = pmGetServiceIndexByPolicyMap(s, kKeyRegistered, t->type, i + 1))
        ++n;
    return n;
}

int pmGetNumRulesByTemplate(uint32_t kind, int category) {
    if (category == PM_CAT_ADDRESS) return findAddress(kind) >= 0 ? 1 : 0;
    if (category == PM_CAT_SERVICE) return findService(kind) >= 0 ? 1 : 0;
    return 0;
}

}  // extern "C"
