// The data-manager keys of the configuration pages (cfgpage/, component 0x32).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define CFGPAGE_KEYS(KEY) \
    KEY(cKeyConfigPageIndex, 0x08320001u) /* read-only: lines of the standard page, 1 before it is built */

enum : uint32_t { CFGPAGE_KEYS(KEY_DECLARE) };
