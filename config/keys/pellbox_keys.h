// The data-manager keys of the published-state box (services/pellbox/, component 0x4b).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define PELLBOX_KEYS(KEY) \
    KEY(UDR_KEY_PERIPH_MODEL, 0x184b0001u) \
    KEY(UDR_KEY_PERIPH_MANUFACTURER, 0x184b0002u) \
    KEY(UDR_KEY_PERIPH_SUPPORTED_LANG, 0x084b0003u) \
    KEY(UDR_KEY_PERIPH_CAPABILITIES, 0x084b0004u) \
    KEY(UDR_KEY_EWS_PROXY_PORT, 0x084b0005u) \
    KEY(pellKeyInterfaceState, 0x084b0006u) \
    KEY(pellKeyFpStateToggle, 0x084b0007u) \
    KEY(UDR_KEY_INTERFACE_INFO_CHANGE, 0x084b0008u) \
    KEY(UDR_KEY_INTERFACE_MODE_CURRENT, 0x084b0009u) \
    KEY(UDR_KEY_INTERFACE_MODE_CONFIGURED, 0x084b000au) \
    KEY(UDR_KEY_INTERFACE_MAC, 0x104b000cu) \
    KEY(UDR_KEY_SNMP_SET_COMMUNITY_SOURCE, 0x084b000du) \
    KEY(UDR_KEY_INTERFACE_DEFAULT_MAC, 0x104b000eu)

enum : uint32_t { PELLBOX_KEYS(KEY_DECLARE) };
