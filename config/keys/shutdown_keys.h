// The shutdown keys of the system manager (services/sysmgr/): requests and acknowledgement counts.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define SHUTDOWN_KEYS(KEY) \
    KEY(SHUTDOWN_KEY_APPS, 0x080f0000u) \
    KEY(SHUTDOWN_KEY_APPS_ACK, 0x080f0001u) \
    KEY(SHUTDOWN_KEY_SERVICES, 0x080f0002u) \
    KEY(SHUTDOWN_KEY_SERVICES_ACK, 0x080f0003u)

enum : uint32_t { SHUTDOWN_KEYS(KEY_DECLARE) };
