// Validators of the policy keys: each element written to a policy table, by a session or
// directly, passes through one of these. They OR the error bits of every fault they find.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "netif/netif.h"
#include "netif/policy/pm_private.h"
#include "stack/sockets/sockets.h"

using namespace pm;

namespace {

int verdict(int errors) {
    if (!errors) return 0;
    errno = errors;
    return -1;
}

uint32_t word(const void* value) {
    uint32_t v;
    std::memcpy(&v, value, 4);
    return v;
}

// Empty, unterminated or with control characters.
int nameErrors(const char* name) {
    const void* end = std::memchr(name, '\0', PM_SERVICE_NAME);
    if (!end) return PM_E_BAD_NAME;
    if (name[0] == '\0') return PM_E_MISSING;
    for (const char* p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return PM_E_BAD_NAME;
    return 0;
}

bool terminated(const char* text) { return std::memchr(text, '\0', PM_ADDRESS_TEXT) != nullptr; }

bool parse(int family, const char* text, uint8_t* out) {
    return terminated(text) && vx::inet_pton(family, text, out) == 1;
}

// A decimal prefix length of at most max.
bool prefixOk(const char* text, int max) {
    if (!terminated(text) || !*text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return *end == '\0' && v >= 0 && v <= max;
}

int compare(const uint8_t* a, const uint8_t* b, int n) { return std::memcmp(a, b, size_t(n)); }

bool singleAddress(const pmIpId_t& id) { return id.kind == 0 || id.kind == 4; }

}  // namespace

extern "C" {

int validatePmName(uint32_t, const void* value) {
    return verdict(nameErrors(static_cast<const char*>(value)));
}

int validatePmBool(uint32_t, const void* value) {
    return verdict(word(value) <= 1 ? 0 : PM_E_INVALID);
}

int validatePmIpsecState(uint32_t, const void* value) {
    return verdict(word(value) <= 1 ? 0 : PM_E_INVALID);
}

// Any code: the log code carries a component and a line, both the writer's.
int validatePmLogCode(uint32_t, const void*) { return 0; }

int validatePmService(uint32_t, const void* value) {
    uint8_t raw[kServiceBytes];
    std::memcpy(raw, value, sizeof raw);
    pmService_t s{};
    decodeService(raw, &s);
    if (s.status == kFree && s.name[0] == '\0') return 0;   // a cleared slot
    int errors = 0;
    const int p = s.protocol;
    if (p != 0 && p != 1 && p != 2 && p != 6 && p != 17 && p != 58) errors |= PM_E_INVALID;
    errors |= nameErrors(static_cast<const char*>(value));
    if (s.client < 0 || s.client > 2) errors |= PM_E_INVALID;
    if (s.status < kFree || s.status > kInUse) errors |= PM_E_INVALID;
    auto side = [&](int type, int low, int high) {
        if (type < 0 || type > 3) errors |= PM_E_INVALID;
        if (portless(p)) {
            // ICMP message types in place of ports.
            if (low < 0 || low > 255) errors |= PM_E_INVALID;
            return;
        }
        if (type == 2 && (low < 1 || low > 65535 || high != 0)) errors |= PM_E_SINGLE_PORT;
        if (type == 3 && (low == 0 || high == 0 || high > 65535 || low >= high))
            errors |= PM_E_PORT_RANGE;
        if (type == 1 && !((low == 0 && high == 0) || (low == 1 && high == 65535)))
            errors |= PM_E_INVALID;
    };
    side(s.localType, s.localLow, s.localHigh);
    side(s.remoteType, s.remoteLow, s.remoteHigh);
    return verdict(errors);
}

int validatePmIpId(const pmIpId_t* id) {
    if (!id) return PM_E_MISSING;
    if (id->kind > 8) return PM_E_INVALID;
    const bool v6 = id->kind >= 4 && id->kind <= 7;
    const int family = v6 ? vx::AF_INET6 : vx::AF_INET;
    const int bytes = v6 ? 16 : 4;
    uint8_t a[16], b[16];
    switch (id->kind) {
    case 0:
    case 4:
        return parse(family, id->start, a) ? 0 : PM_E_ADDRESS;
    case 1:
    case 5: {
        int errors = 0;
        if (!parse(family, id->start, a)) errors |= PM_E_ADDRESS;
        if (!parse(family, id->end, b)) {
            // The other family's text in one side of a range.
            errors |= parse(v6 ? vx::AF_INET : vx::AF_INET6, id->end, b) ? PM_E_FAMILY
                                                                       : PM_E_ADDRESS;
        }
        if (!errors && compare(a, b, bytes) > 0) errors |= PM_E_ADDRESS_RANGE;
        return errors;
    }
    case 2:
    case 6: {
        int errors = parse(family, id->start, a) ? 0 : PM_E_ADDRESS;
        if (!prefixOk(id->end, v6 ? 127 : 31)) errors |= PM_E_PREFIX;
        return errors;
    }
    case 3:
    case 7:
    case 8:
        return 0;   // the texts are for display only
    }
    return PM_E_INVALID;
}

int validatePmIdPolicy(uint32_t, const void* value) {
    pmIdTemplate_t t;
    std::memcpy(&t, value, sizeof t);
    if (t.kind == PM_KIND_ALL && t.name[0] == '\0') return 0;   // the free element
    int errors = 0;
    const uint32_t k = t.kind;
    if (!(k == PM_KIND_ALL || k == PM_KIND_USER || (k >= 1 && k <= 128 && k != 32 && k != 64)))
        errors |= PM_E_INVALID;
    errors |= nameErrors(t.name);
    errors |= validatePmIpId(&t.local);
    errors |= validatePmIpId(&t.remote);
    // Compared as addresses: "::1" and "0::1" are one address.
    if (singleAddress(t.local) && t.local.kind == t.remote.kind) {
        uint8_t a[16], b[16];
        const int family = t.local.kind == 4 ? vx::AF_INET6 : vx::AF_INET;
        if (parse(family, t.local.start, a) && parse(family, t.remote.start, b) &&
            compare(a, b, t.local.kind == 4 ? 16 : 4) == 0)
            errors |= PM_E_SAME_ADDRESS;
    }
    return verdict(errors);
}

int validatePmServicePolicy(uint32_t key, const void* value) {
    pmServiceTemplate_t t;
    std::memcpy(&t, value, sizeof t);
    int errors = 0;
    const bool unnamed = std::memchr(t.name, '\0', PM_SERVICE_NAME) && t.name[0] == '\0';
    if (t.type == PM_KIND_ALL && unnamed) return 0;   // the free element
    if (t.owner != -9 && t.owner != kEmptyIndex) errors |= PM_E_INVALID;
    const uint32_t type = t.type;
    // One template bit (bits 0-15), or the "all" and user markers.
    const bool oneBit = type != 0 && (type & (type - 1)) == 0 && (type & 0xFFFFu) == type;
    if (!(oneBit || type == PM_KIND_ALL || type == PM_KIND_USER)) errors |= PM_E_INVALID;
    errors |= nameErrors(t.name);
    const int services = key == kKeyHiServiceTemplates ? kHiServices : kPolicyServices;
    bool seen[kHiServices > kPolicyServices ? kHiServices : kPolicyServices] = {};
    for (int32_t i : t.services) {
        if (i == kEmptyIndex) continue;
        if (i < 0 || i >= services || seen[i]) {
            errors |= PM_E_SERVICE_LIST;
            continue;
        }
        seen[i] = true;
    }
    return verdict(errors);
}

int validatePmRule(uint32_t key, const void* value) {
    pmRule_t r;
    std::memcpy(&r, value, sizeof r);
    if (r.kind == PM_KIND_ALL) return 0;   // the free element, whatever it holds
    int errors = 0;
    if (r.action != 0 && r.action != 2 && r.action != 3 && r.action != 4) errors |= PM_E_INVALID;
    const bool high = key == kKeyHiRules;
    const bool defaultRule = r.kind == 1 || r.kind == 2;
    if (high) {
        if (r.priority < 90000001u || r.priority > 90000013u) errors |= PM_E_INVALID;
    } else if (defaultRule) {
        if (r.priority != r.kind) errors |= PM_E_INVALID;
    } else if (r.priority < 1 || r.priority > 12) {
        errors |= PM_E_INVALID;
    }
    const int ids = high ? kHiAddressTemplates : kUserAddressTemplates;
    const int templates = high ? kHiServiceTemplates : kUserServiceTemplates;
    if (r.idTemplate != kEmptyIndex && (r.idTemplate < 0 || r.idTemplate >= ids))
        errors |= PM_E_INVALID;
    if (r.serviceTemplate != kEmptyIndex &&
        (r.serviceTemplate < 0 || r.serviceTemplate >= templates))
        errors |= PM_E_INVALID;
    return verdict(errors);
}

}  // extern "C"
