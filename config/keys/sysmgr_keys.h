// The data-manager keys of the system manager (services/sysmgr/, component 0x4c).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define SYSMGR_KEYS(KEY) \
    KEY(SYSMGR_KEY_RESPONSE, 0x504c0000u) /* 8 bytes: answer code, manager's key */

enum : uint32_t { SYSMGR_KEYS(KEY_DECLARE) };
