// The data-manager key of the PJL application (printservices/pjl_app.cpp).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define PJL_KEYS(KEY) \
    KEY(cKeyPjlEOJSupport, 0x08350001u) /* the printer answers PJL end-of-job requests: 2 unknown, 1 yes, 0 no */

enum : uint32_t { PJL_KEYS(KEY_DECLARE) };
