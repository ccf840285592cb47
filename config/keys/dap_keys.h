// The data-manager keys of the announcement agent (discovery/, component 0x60) that other
// subsystems read.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DAP_KEYS(KEY) \
    KEY(zkdapAgentRequireTrustedAuth, 0x88600002u) /* non-zero: the agent's server must be trusted */ \
    KEY(zkdapAgentCurrentStatus, 0x10600006u)      /* the agent's status record: its state, then a text */

enum : uint32_t { DAP_KEYS(KEY_DECLARE) };
