// The data-manager keys of the SLP responder (discovery/slp/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define SLP_KEYS(KEY) \
    KEY(pellKeySlpCtrl, 0x88012008u)      /* the responder answers and announces */ \
    KEY(pellKeySlpClietMode, 0x88012009u) /* 1: no announcements to the discovery group */ \
    KEY(pellKeySlpKeepAlive, 0x88012020u) /* minutes between keep-alive announcements, 0 none */

enum : uint32_t { SLP_KEYS(KEY_DECLARE) };
