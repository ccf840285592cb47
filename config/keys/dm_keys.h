// The data manager's own keys (config/dm/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DM_KEYS(KEY) \
    KEY(cKeyDmReset, 0x08330001u) /* 1 after a return to factory defaults, 2 past the printer link's wait */ \
    KEY(cKeyDmResetPers, 0x89330002u)          /* 0x200: a cold reset at the next start */ \
    KEY(cKeyDmNvramAccessControl, 0x08330003u) /* access control of the persistent store */ \
    KEY(cKeyDmResetPersWipe, 0x89330004u)      /* 1: the cold reset also wipes the secure store */

enum : uint32_t { DM_KEYS(KEY_DECLARE) };
