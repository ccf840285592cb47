// Keys the control-panel menus read and write whose owners this module does not build yet
// (the AppleTalk and DLC/LLC packages, the IPX frame type, the configuration-page request,
// the announcement agent, the diagnostics application). An owner that arrives takes its keys
// from this list into its own.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define MENUS_KEYS(KEY) \
    KEY(cKeyPkgProtoAppleTalk, 0x08020014u) /* 1: the AppleTalk package is built in, 2: absent */ \
    KEY(cKeyPkgProtoLLC, 0x080900dcu)       /* 1: the DLC/LLC package is built in, 2: absent */ \
    KEY(cKeyIpxFrameType, 0x48030043u)      /* 0 auto, 1-4 the frame types */ \
    KEY(cKeyCfgPageRequest, 0x48410000u)    /* the configuration page to print: 3, 24 ... */ \
    KEY(cKeyAnnounceAgentEnable, 0x88600001u) \
    KEY(cKeyDaExecute, 0x08490000u) \
    KEY(cKeyDaTaskToExecute, 0x08490001u) \
    KEY(cKeyDaPingDestIPv4, 0x20490002u) \
    KEY(cKeyDaPingPacketSize, 0x08490003u) \
    KEY(cKeyDaPingCount, 0x08490004u) \
    KEY(cKeyDaPingTimeout, 0x08490005u) \
    KEY(cKeyDaPrintResults, 0x08490006u) \
    KEY(cKeyDaState, 0x0849000du) \
    KEY(cKeyDaRunTime, 0x0849000eu) \
    KEY(cKeyDaPingDestType, 0x08490010u) \
    KEY(cKeyDaPingDestIPv6, 0x18490011u)

enum : uint32_t { MENUS_KEYS(KEY_DECLARE) };
