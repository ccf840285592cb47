// The data-manager keys of the 802.1X manager (component 0x4A, its state in 0x36; not built
// on this card, so nothing creates them).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DOT1X_KEYS(KEY) \
    KEY(cKeyDot1xEnable, 0x884a0001u)       /* 0: 802.1X off */ \
    KEY(cKeyDot1xEapMethodUsed, 0x08360044u) /* the EAP method last used */ \
    KEY(cKeyDot1xFailSafe, 0x884a0002u)     /* non-zero: the port opens when 802.1X fails */ \
    KEY(cKeyDot1xExactMatch, 0x884a0003u)   /* the server identity must match exactly */ \
    KEY(cKeyDot1xServerId, 0x9001800cu)     /* the server identity (260-byte record) */ \
    KEY(cKeyDot1xUserName, 0x9801800au) \
    KEY(cKeyDot1xPassword, 0xa801800bu)

enum : uint32_t { DOT1X_KEYS(KEY_DECLARE) };
