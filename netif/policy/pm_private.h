// The policy manager's records as stored in its data-manager keys, and their accessors.
// Private to netif/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cerrno>
#include <cstdint>

#include "config/tm/tm.h"
#include "config/keys/pm_keys.h"
#include "config/keys/xip2_keys.h"
#include "netif/netif.h"

namespace pm {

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
inline int getService(uint32_t key, int index, pmService_t* s);
inline int setService(uint32_t key, int index, const pmService_t& s);

static_assert(sizeof(pmIdTemplate_t) == kAddressTemplateBytes);
static_assert(sizeof(pmServiceTemplate_t) == kServiceTemplateBytes);
static_assert(sizeof(pmRule_t) == kRuleBytes);

// Element access through the caller's session, or the data manager without one: 0, or -1
// with errno PM_E_INVALID.
int getPmArrayStruct(tmSession_t s, uint32_t key, int index, void* buffer, uint32_t length);
int setPmArrayStruct(tmSession_t s, uint32_t key, int index, const void* buffer,
                     uint32_t length);
int getService(tmSession_t s, uint32_t key, int index, pmService_t* out);
int setService(tmSession_t s, uint32_t key, int index, const pmService_t& svc);
template <typename T>
int getRecord(tmSession_t s, uint32_t key, int index, T* out) {
    return getPmArrayStruct(s, key, index, out, sizeof *out);
}
template <typename T>
int setRecord(tmSession_t s, uint32_t key, int index, const T& rec) {
    return setPmArrayStruct(s, key, index, &rec, sizeof rec);
}

// -1 with errno code, the failure answer of the policy functions.
inline int fail(int code) {
    errno = code;
    return -1;
}

// The last IPv6 address, as the address templates spell it.
inline constexpr char kAllV6End[] = "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";

// The number of elements of a policy table key, 0 for another key.
int tableSize(uint32_t key);
bool portless(int protocol);
// Same name, protocol, client flag, port types and ports, and equal class or class 4.
bool sameService(const pmService_t& a, const pmService_t& b);
bool samePorts(const pmService_t& a, const pmService_t& b);
void normalise(pmService_t& s);
// The free element of each table.
pmIdTemplate_t freeIdTemplate();
pmServiceTemplate_t freeServiceTemplate();
pmRule_t freeRule();
pmRule_t defaultRule(uint32_t kind, int action);
// Registration with the registry lock held by the caller (session null: the data manager).
int registerInSession(tmSession_t s, pmService_t r);
int unregisterInSession(tmSession_t s, const pmService_t& r, bool keepWhenInPolicy);
// The registry lock; editing functions that register take it for their whole step.
void lockRegistry();
void unlockRegistry();

// Predefined templates: kind bit, language-store message, and for address templates the
// identifiers.
struct PredefinedService {
    uint32_t type;
    int message;
};
struct PredefinedAddress {
    uint32_t kind;
    int message;
    pmIpId_t local, remote;
};
extern const PredefinedService kPredefinedServices[];
extern const int kPredefinedServiceCount;
extern const PredefinedAddress kPredefinedAddresses[];
extern const int kPredefinedAddressCount;

// Brings a stored policy of an older release up to date (start-up).
void migrateStoredPolicy();

// Creates every policy key with its defaults (empty records, bypass switches 0-8 on, the
// default rules) and writes the built-in high-level services.
int createDmKeys();

inline int getService(uint32_t key, int index, pmService_t* s) {
    return getService(nullptr, key, index, s);
}
inline int setService(uint32_t key, int index, const pmService_t& s) {
    return setService(nullptr, key, index, s);
}

}  // namespace pm
