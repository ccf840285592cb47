// The data-manager keys of the announcement agent (discovery/agent/), component 0x60.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define ZKDAP_KEYS(KEY) \
    KEY(zkdapAgentAnnounceState, 0x88600001u)       /* the agent runs */ \
    KEY(zkdapAgentRequireTrustedAuth, 0x88600002u)  /* the server must prove itself by the installed CA */ \
    KEY(zkdapAgentManualAddr, 0x98600003u)          /* the server's address, tried first */ \
    KEY(zkdapAgentConnectedIP, 0x10600005u)         /* the card's IPv6 address of the last success */ \
    KEY(zkdapAgentCurrentStatus, 0x10600006u)       /* the agent's status: address text and code */

enum : uint32_t { ZKDAP_KEYS(KEY_DECLARE) };
