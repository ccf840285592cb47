// The data-manager keys of WS-Discovery (webservices/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define WSD_KEYS(KEY) \
    KEY(cKeyWsdEnable, 0x88530000u)          /* 1: the card announces itself and answers probes */ \
    KEY(cKeyWsdMetadataVersion, 0x88530001u) /* raised at every announced change */ \
    KEY(cKeyWsdIpv6HopLimit, 0x88530003u)    /* hop limit of IPv6 multicast */ \
    KEY(cKeyWsdInstanceId, 0x89530002u)      /* the application sequence's instance, raised at every start */

enum : uint32_t { WSD_KEYS(KEY_DECLARE) };
