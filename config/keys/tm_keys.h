// The data-manager keys kept by the transaction manager (config/tm/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define TM_KEYS(KEY) \
    KEY(pellKeyTransMgrReConfigSession, 0x484e0001u)     /* set-always: a handed-off session */ \
    KEY(pellKeyTransMgrCurSessionConfigurator, 0x084e0002u) /* writer's configurator, 0 for none */ \
    KEY(pellKeyTMSessionStatus, 0x0801201du)             /* 1 while a writer is open */

enum : uint32_t { TM_KEYS(KEY_DECLARE) };
