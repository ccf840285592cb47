// The data-manager keys of the printer-UI channels (printerlink's panel, component 0x32).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define PANEL_KEYS(KEY) \
    KEY(kKeyFmpEnabled, 0x08320008u) /* 0 or 1, copied to the panel's variable */ \
    KEY(kKeyCustomSsid, 0x98320002u) /* persistent string of at most 33 bytes */

enum : uint32_t { PANEL_KEYS(KEY_DECLARE) };
