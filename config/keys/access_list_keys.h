// The data-manager keys of the host access list (netif/acl/host_access_list.cpp).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define ACCESS_LIST_KEYS(KEY) \
    KEY(pellKeyAccessListEntries, 0x9001103du) /* 10 entries {address, mask}, network order */ \
    KEY(pellKeyAccessListIndex, 0x88011009u)   /* entries in use, 0 to 10 */

enum : uint32_t { ACCESS_LIST_KEYS(KEY_DECLARE) };
