// The data-manager keys of the IXA service (webservices/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define IXA_KEYS(KEY) \
    KEY(ixaEnable, 0x88510001u) /* 1: the IXA endpoint of the web server serves */

enum : uint32_t { IXA_KEYS(KEY_DECLARE) };
