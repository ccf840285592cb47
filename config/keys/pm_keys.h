// The data-manager keys of the policy manager (netif/, component 0x4f).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define PM_KEYS(KEY) \
    KEY(kKeyPolicyState, 0x884f0001u) \
    KEY(kKeyPolicyServices, 0x904f0005u) \
    KEY(kKeyRegistered, 0x104f0006u) \
    KEY(kKeyUserServiceTemplates, 0x904f0007u) \
    KEY(kKeyUserAddressTemplates, 0x904f0008u) \
    KEY(kKeyUserRules, 0x904f0009u) \
    KEY(kKeyStartupApplying, 0x084f000au) \
    KEY(kKeyRestartCount, 0x084f0021u) \
    KEY(kKeyCommand, 0x104f0022u) \
    KEY(kKeyFailure, 0x084f0023u) \
    KEY(kKeyLogCode, 0x084f0024u) \
    KEY(kKeyPrinterTemplates, 0x084f0025u) \
    KEY(kKeyFailSafe, 0x884f0026u) \
    KEY(kKeyBypass, 0x904f0027u) \
    KEY(kKeyHiServices, 0x104f0028u) \
    KEY(kKeyHiServiceTemplates, 0x104f0029u) \
    KEY(kKeyHiAddressTemplates, 0x104f002au) \
    KEY(kKeyHiRules, 0x104f002bu)

namespace pm {
enum : uint32_t { PM_KEYS(KEY_DECLARE) };
}  // namespace pm
