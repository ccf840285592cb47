// The data-manager keys of the WINS client (discovery/wins/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define WINS_KEYS(KEY) \
    KEY(pellKeyWINSNameServerIdPri, 0xa0011016u) /* the primary WINS server */ \
    KEY(pellKeyWINSNameServerIdSec, 0xa0011017u) /* the secondary WINS server */ \
    KEY(cKeyWinsPortState, 0x885e0000u)          /* the WINS client runs */ \
    KEY(cKeyWinsHostRegistration, 0x885e0001u)   /* the host name is registered */

enum : uint32_t { WINS_KEYS(KEY_DECLARE) };
