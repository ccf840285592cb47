// The language store's package keys (config/nls): which language sets it holds.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define NLS_KEYS(KEY) \
    KEY(cKeyPkgNlsStdEnglishOnly, 0x08320003u) \
    KEY(cKeyPkgNlsStdEFIGS, 0x08320004u) \
    KEY(cKeyPkgNlsStdSetOf16, 0x08320005u) \
    KEY(cKeyPkgNlsWebEnglishOnly, 0x08320006u)   /* 1: the web UI holds English only */ \
    KEY(cKeyPkgNlsWebEFIGS, 0x08320007u)

enum : uint32_t { NLS_KEYS(KEY_DECLARE) };
