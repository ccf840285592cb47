// The data-manager keys of the IPv6 configuration (component 0x50).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define IPV6_KEYS(KEY) \
    KEY(pellKeyTcpConfigTCPIPv6State, 0x08501002u) /* the IPv6 configuration state */ \
    KEY(cKeyTcpIpv6AppRegistration, 0x08501008u) \
    KEY(cKeyTcpIpv6AppAck, 0x08501009u)

enum : uint32_t { IPV6_KEYS(KEY_DECLARE) };
