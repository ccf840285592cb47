// The data-manager keys of the AppleTalk configuration (appletalk/, component 0x02; a
// placeholder on this card, so nothing creates them).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define APPLETALK_KEYS(KEY) \
    KEY(cKeyNetAtalkZone, 0x18020003u) \
    KEY(cKeyNetAtalkNode, 0x08020004u) \
    KEY(cKeyNetAtalkNet, 0x08020005u) \
    KEY(cKeyNetAtalkAtportIndex, 0x08020008u) \
    KEY(cKeyNetAtalkAtportDesc, 0x18020009u) \
    KEY(cKeyNetAtalkAtportType, 0x0802000au) \
    KEY(cKeyNetAtalkAtportIfIndex, 0x0802000bu)

enum : uint32_t { APPLETALK_KEYS(KEY_DECLARE) };
