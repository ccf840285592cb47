// The data-manager keys of the LAN port (netif/, component 0x0c).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define LAN_PORT_KEYS(KEY) \
    KEY(cKeyLanPortCount, 0x080c0000u) \
    KEY(cKeyLanNetworkType, 0x080c0001u)     /* 3: Ethernet */ \
    KEY(cKeyLanDeviceName, 0x180c0002u) \
    KEY(cKeyLanDeviceUnit, 0x080c0003u) \
    KEY(cKeyLanMacState, 0x080c0004u)        /* interface state 0..9 */ \
    KEY(cKeyLanMacConfigStatus, 0x080c0005u) \
    KEY(cKeyLanWarningCode, 0x080c0006u) \
    KEY(cKeyLanFactoryMac, 0x100c0007u) \
    KEY(cKeyMacAddress, 0x900c0000u)         /* the locally administered address */

// The LAN driver's keys (its link modes and restarts): the driver is not built on this card
// yet, so nothing creates them; their readers find them missing.
#define LAN_DRIVER_KEYS(KEY) \
    KEY(cKeyLanChanged, 0x080c0009u)         /* LAA change applied; the restart counter */ \
    KEY(cKeyLanLinkModeCurrent, 0x080c0102u) \
    KEY(cKeyLanLinkModeConfigured, 0x880c0a05u)

enum : uint32_t { LAN_PORT_KEYS(KEY_DECLARE) LAN_DRIVER_KEYS(KEY_DECLARE) };
