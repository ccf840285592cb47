// The data manager's own keys (config/dm/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DM_KEYS(KEY) \
    KEY(cKeyDmReset, 0x08330001u) /* 1 after a return to factory defaults, 2 past the printer link's wait */

enum : uint32_t { DM_KEYS(KEY_DECLARE) };
