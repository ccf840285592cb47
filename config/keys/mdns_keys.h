// The data-manager keys of the multicast DNS responder (discovery/mdns).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define MDNS_KEYS(KEY) \
    KEY(pellKeyMDNSCtrl, 0x8801200eu)                           /* "mdns-config": mDNS enabled */ \
    KEY(pellKeyMDNSServiceNameCurrent, 0x18470001u)             /* the service name in use */ \
    KEY(pellKeyMDNSDomainName, 0x98470002u)                     /* the host name, escaped FQDN */ \
    KEY(pellKeyMDNSServiceNameConfigured, 0x98470003u)          /* the user's service name */ \
    KEY(pellKeyMDNSHighestPriorityServiceCurrent, 0x08470004u)  /* the preferred service now */ \
    KEY(pellKeyMDNSHighestPriorityServiceConfigured, 0x88470005u) /* the user's preferred one */ \
    KEY(pellKeyMDNSPrevModelNamePrivate, 0x98470006u)           /* the model at the last start */

enum : uint32_t { MDNS_KEYS(KEY_DECLARE) };
