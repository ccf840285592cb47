// The data-manager keys of the telnet server (telnet/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define TELNET_KEYS(KEY) \
    KEY(pellKeyTelnetCtrl, 0x88012007u) /* "telnet-config": the telnet server listens on port 23 */

enum : uint32_t { TELNET_KEYS(KEY_DECLARE) };
