// The keys of the security subsystem (component 0x43; not built in this module yet) that the
// floors below it read.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define SECURITY_KEYS(KEY) \
    KEY(cKeySecTlsStrength, 0x88430008u) \
    KEY(cKeySecInstalledCert, 0x68430023u)   /* the card's identity certificate */ \
    KEY(cKeySecTlsVersions, 0x88430051u)

enum : uint32_t { SECURITY_KEYS(KEY_DECLARE) };
