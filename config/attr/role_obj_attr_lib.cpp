// The role gate of a few identity objects.
#include "config/attr/attr.h"
#include "config/tm/transaction_manager.h"

namespace {

struct Gate {
    uint32_t key;
    uint32_t permissions;
};

enum : uint32_t {
    kAdminRead = 0x1,
    kAdminWrite = 0x2,
    kDefaultGuestRead = 0x100,
    kDefaultGuestWrite = 0x200,
};

// 0x1809001b stands twice in the table the product shipped; the second entry is harmless.
constexpr Gate kGates[] = {
    {0x18090016, 0x103}, {0x18090014, 0x103}, {0x1809001b, 0x103},
    {0x1809001b, 0x103}, {0x18090038, 0x103}, {0x104b000c, 0x103},
};

const Gate* gateOf(uint32_t key) {
    for (const Gate& g : kGates)
        if (g.key == key) return &g;
    return nullptr;
}

bool allowed(tmSession_t session, uint32_t key, bool write) {
    const Gate* g = gateOf(key);
    if (!g || !session) return true;
    switch (session->getUserRole()) {
    case ROLE_ADMIN: return g->permissions & (write ? kAdminWrite : kAdminRead);
    case ROLE_DEFAULT:
    case ROLE_GUEST: return g->permissions & (write ? kDefaultGuestWrite : kDefaultGuestRead);
    default: return false;
    }
}

}  // namespace

extern "C" {

int roleObjAttrLibSet(tmSession_t session, tmSessionObject_t* object) {
    return allowed(session, object->key, true) ? 0 : -1;
}

int roleObjAttrLibGet(tmSession_t session, tmSessionObject_t* object) {
    return allowed(session, object->key, false) ? 0 : -1;
}

}  // extern "C"
