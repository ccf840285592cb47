// The data-manager keys of the dynamic DNS updates (ipconfig/ddns).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DDNS_KEYS(KEY) \
    KEY(cKeyTcpDdnsUpdate, 0x88012040u) /* "ddns-update" */

enum : uint32_t { DDNS_KEYS(KEY_DECLARE) };
