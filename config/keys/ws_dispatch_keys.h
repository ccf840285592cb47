// The data-manager keys of the SOAP dispatcher of the web services (webservices/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define WS_DISPATCH_KEYS(KEY) \
    KEY(dspEnable, 0x08570001u) /* 1: the dispatcher listens on port 3910 */

enum : uint32_t { WS_DISPATCH_KEYS(KEY_DECLARE) };
