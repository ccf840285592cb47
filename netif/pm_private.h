// The policy manager's records as stored in its data-manager keys, and their accessors.
#pragma once

#include <cstdint>

#include "netif/netif.h"

namespace pm {

enum : uint32_t {
    kKeyPolicyState = 0x884F0001u,
    kKeyPolicyServices = 0x904F0005u,
    kKeyRegistered = 0x104F0006u,
    kKeyUserServiceTemplates = 0x904F0007u,
    kKeyUserAddressTemplates = 0x904F0008u,
    kKeyUserRules = 0x904F0009u,
    kKeyStartupApplying = 0x084F000Au,
    kKeyRestartCount = 0x084F0021u,
    kKeyCommand = 0x104F0022u,
    kKeyFailure = 0x084F0023u,
    kKeyLogCode = 0x084F0024u,
    kKeyPrinterTemplates = 0x084F0025u,
    kKeyFailSafe = 0x884F0026u,
    kKeyBypass = 0x904F0027u,
    kKeyHiServices = 0x104F0028u,
    kKeyHiServiceTemplates = 0x104F0029u,
    kKeyHiAddressTemplates = 0x104F002Au,
    kKeyHiRules = 0x104F002Bu,
};

enum : int {
    kServiceBytes = 124,
    kServiceTemplateBytes = 344,
    kAddressTemplateBytes = 276,
    kRuleBytes = 28,
    kPolicyServices = 64,
    kRegisteredServices = 242,
    kUserServiceTemplates = 10,
    kUserAddressTemplates = 8,
    kUserRules = 12,
    kBypassSwitches = 64,
    kBypassUsed = 10,
    kHiServices = 64,
    kHiServiceTemplates = 10,
    kHiAddressTemplates = 13,
    kHiRules = 13,
    kTemplateServices = 64,
    kEmptyIndex = -10,
};

// Service status.
enum : int { kFree = 0, kGiven = 1, kRegistered = 2, kInUse = 3 };

void encodeService(const pmService_t& s, uint8_t (&out)[kServiceBytes]);
void decodeService(const uint8_t (&in)[kServiceBytes], pmService_t* s);
// 0 or -1 with errno PM_E_INVALID.
int getService(uint32_t key, int index, pmService_t* s);
int setService(uint32_t key, int index, const pmService_t& s);

// Creates every policy key with its defaults (empty records, bypass switches 0-8 on, the
// default rules) and writes the built-in high-level services.
int createDmKeys();

}  // namespace pm
