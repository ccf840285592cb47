// The data-manager keys of the data-object attributes (config/attr/, component 0x52).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define ATTR_KEYS(KEY) \
    KEY(cKeyDataObjAttrStorage, 0x90520001u) /* the persistent attribute table */ \
    KEY(cKeyStatusWarningsIPv4, 0x104d0022u) /* the first IPv4 warning: code, then its text */ \
    KEY(cKeyStatusWarningsIPv6, 0x104d002du) /* the same for IPv6 */

enum : uint32_t { ATTR_KEYS(KEY_DECLARE) };
