// The data-manager keys of the DLC print application (llc/, component 0x04) and the DLC
// package key.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define LLC_KEYS(KEY) \
    KEY(cKeyLlcConnectionState, 0x08040000u)   /* 1 idle, 2 listening, 3 connected, 6 EOJ sent, 7 link down */ \
    KEY(cKeyLlcN2Value, 0x08040001u) \
    KEY(cKeyLlcServerAddress, 0x10040002u)     /* the connected host's MAC; zero when none */ \
    KEY(cKeyLlcBadPackets, 0x08040003u) \
    KEY(cKeyLlcStrictCompliance, 0x88040004u) \
    KEY(cKeyPkgProtoLLC, 0x080900dcu)          /* 1 DLC/LLC available, 2 not */

enum : uint32_t { LLC_KEYS(KEY_DECLARE) };
