// The data-manager keys of the firewall's statistics (netif/policy/fw_check.cpp, component 0x54).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define FIREWALL_KEYS(KEY) \
    KEY(kKeyFirewallSlotDrops, 0x08540000u)  /* 25 per-slot drop counters */ \
    KEY(kKeyFirewallSlotPasses, 0x08540001u) /* 25 per-slot pass counters */

enum : uint32_t { FIREWALL_KEYS(KEY_DECLARE) };
