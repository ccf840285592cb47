// The data-manager keys of the data-object attributes (config/attr/, component 0x52).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define ATTR_KEYS(KEY) \
    KEY(cKeyDataObjAttrStorage, 0x90520001u) /* the persistent attribute table */

enum : uint32_t { ATTR_KEYS(KEY_DECLARE) };
