// The policy's stored records, the fill-in helpers of service records and the creation of
// the policy keys with their defaults and the built-in high-level services.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "config/dm/dm.h"
#include "netif/netif.h"
#include "netif/policy/pm_private.h"

namespace pm {

namespace {

constexpr int kWords = 11;

void put(uint8_t* p, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
}

int32_t get(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
    return int32_t(u);
}

void setName(pmService_t* s, const char* name) {
    std::snprintf(s->name, sizeof s->name, "%s", name ? name : "");   // cut to 79 characters
}

int portType(int low, int high) { return low >= high ? 2 : 3; }

// Storage of the policy keys: the data manager's default array accessors over these.
struct Storage {
    uint8_t policyServices[kPolicyServices][kServiceBytes];
    uint8_t registered[kRegisteredServices][kServiceBytes];
    uint8_t userServiceTemplates[kUserServiceTemplates][kServiceTemplateBytes];
    uint8_t userAddressTemplates[kUserAddressTemplates][kAddressTemplateBytes];
    uint8_t userRules[kUserRules][kRuleBytes];
    uint8_t hiServices[kHiServices][kServiceBytes];
    uint8_t hiServiceTemplates[kHiServiceTemplates][kServiceTemplateBytes];
    uint8_t hiAddressTemplates[kHiAddressTemplates][kAddressTemplateBytes];
    uint8_t hiRules[kHiRules][kRuleBytes];
    uint32_t bypass[kBypassSwitches];
    uint32_t policyState, startupApplying, restartCount, failure, logCode, printerTemplates,
        failSafe;
    uint8_t command[16];
};
Storage* g_storage = nullptr;

int createArray(uint32_t key, void* storage, uint32_t bytes, uint32_t count, DmValidateFn v) {
    if (dmCreateStruct(key, dmGetDefaultArray, dmSetDefaultArray, v, storage, bytes, storage,
                       count) < 0 &&
        errno != S_dm_KEY_EXISTS)
        return -1;
    return 0;
}

int createU32(uint32_t key, uint32_t* storage, uint32_t initial, DmValidateFn v) {
    if (dmCreateUint32(key, dmGetDefault, dmSetDefault, v, initial, storage, 1) < 0 &&
        errno != S_dm_KEY_EXISTS)
        return -1;
    return 0;
}

template <typename T, size_t N>
void fillAll(uint8_t (&table)[N][sizeof(T)], const T& value) {
    for (auto& e : table) std::memcpy(e, &value, sizeof value);
}

struct HiRow {
    const char* name;
    int protocol, client, localType, localLow, remoteType, remoteLow, cls, flags;
};

// The built-in services of the high-level policy.
const HiRow kHiRows[] = {
    {"ICMPv6", 58, 0, 2, 1, 0, 0, 4, 0x1001},   {"ICMPv6", 58, 0, 2, 2, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 3, 0, 0, 4, 0x1001},   {"ICMPv6", 58, 0, 2, 4, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 130, 0, 0, 4, 0x1001}, {"ICMPv6", 58, 0, 2, 131, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 132, 0, 0, 4, 0x1001}, {"ICMPv6", 58, 0, 2, 133, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 134, 0, 0, 4, 0x1001}, {"ICMPv6", 58, 0, 2, 135, 0, 0, 4, 0x1001},
    {"ICMPv6", 58, 0, 2, 136, 0, 0, 4, 0x1001}, {"ICMPv6", 58, 0, 2, 143, 0, 0, 4, 0x1001},
    {"HTTPS", 6, 0, 2, 443, 1, 0, 4, 0x2001},
    {"DHCPv4/BOOTP", 17, 1, 1, 0, 2, 67, 4, 0x4001},
    {"DHCPv4/BOOTP", 17, 1, 1, 0, 2, 68, 4, 0x4001},
    {"DHCPv6", 17, 1, 1, 0, 2, 547, 4, 0x4001},
    {"NTP", 17, 1, 1, 0, 2, 123, 3, 0xC001},
    {"SLP", 17, 1, 1, 0, 2, 427, 4, 0x4001},    {"SLP", 17, 0, 2, 427, 1, 0, 4, 0x4001},
    {"Bonjour", 17, 1, 1, 0, 2, 5353, 4, 0x4001}, {"Bonjour", 17, 0, 2, 5353, 1, 0, 4, 0x4001},
    {"WS-Discovery", 17, 1, 2, 3702, 1, 0, 4, 0x4001},
    {"WS-Discovery", 17, 0, 2, 3702, 1, 0, 4, 0x4001},
    {"ICMPv4", 1, 0, 0, 0, 0, 0, 4, 0x4001},    {"ICMPv6", 58, 0, 0, 0, 0, 0, 4, 0x4001},
    {"IGMPv2", 2, 0, 0, 0, 0, 0, 4, 0x4001},    {"IGMPv2", 2, 0, 0, 0, 0, 0, 4, 0x4001},
    {"Kerberos", 6, 1, 1, 0, 2, 88, 4, 0x8001}, {"Kerberos", 17, 1, 1, 0, 2, 88, 4, 0x8001},
};

}  // namespace

void encodeService(const pmService_t& s, uint8_t (&out)[kServiceBytes]) {
    std::memset(out, 0, sizeof out);
    std::memcpy(out, s.name, strnlen(s.name, PM_SERVICE_NAME - 1));
    const int32_t words[kWords] = {s.protocol,   s.client,    s.localType,  s.localLow,
                                   s.localHigh,  s.remoteType, s.remoteLow, s.remoteHigh,
                                   s.status,     s.serviceClass, s.flags};
    for (int i = 0; i < kWords; ++i) put(out + PM_SERVICE_NAME + 4 * i, words[i]);
}

void decodeService(const uint8_t (&in)[kServiceBytes], pmService_t* s) {
    *s = pmService_t{};
    std::memcpy(s->name, in, PM_SERVICE_NAME - 1);
    int32_t* fields[kWords] = {&s->protocol,  &s->client,    &s->localType,  &s->localLow,
                               &s->localHigh, &s->remoteType, &s->remoteLow, &s->remoteHigh,
                               &s->status,    &s->serviceClass, &s->flags};
    for (int i = 0; i < kWords; ++i) *fields[i] = get(in + PM_SERVICE_NAME + 4 * i);
}

int getPmArrayStruct(tmSession_t s, uint32_t key, int index, void* buffer, uint32_t length) {
    if (index < 0) return fail(PM_E_INVALID);
    // A session answers its staged value, else the stored one; the result carries a
    // precedence flag in its low bits, failures have the top bit set.
    const bool ok = s ? (tmGetValue(s, key, buffer, length, uint32_t(index), 1) & 0x80000000u) == 0
                      : dmGetStruct(key, buffer, length, uint32_t(index)) >= 0;
    if (!ok) return fail(PM_E_INVALID);
    return 0;
}

int setPmArrayStruct(tmSession_t s, uint32_t key, int index, const void* buffer,
                     uint32_t length) {
    if (index < 0) return fail(PM_E_INVALID);
    const int saved = errno;
    const bool ok =
        s ? tmSetValue(s, key, const_cast<void*>(buffer), length, uint32_t(index), 1) == TM_OK
          : dmSetStruct(key, buffer, length, uint32_t(index)) >= 0;
    if (!ok) {
        // A validator's own mask says more than the generic code.
        const uint32_t e = uint32_t(errno);
        const bool pmMask = e != uint32_t(saved) && (e >> 24) >= 1 && (e >> 24) <= 7 &&
                            (e & 0x00FF0000u) == 0;
        if (!pmMask) errno = PM_E_INVALID;
        return -1;
    }
    return 0;
}

int getService(tmSession_t s, uint32_t key, int index, pmService_t* out) {
    uint8_t raw[kServiceBytes];
    if (getPmArrayStruct(s, key, index, raw, sizeof raw) != 0) return -1;
    decodeService(raw, out);
    return 0;
}

int setService(tmSession_t s, uint32_t key, int index, const pmService_t& svc) {
    uint8_t raw[kServiceBytes];
    encodeService(svc, raw);
    return setPmArrayStruct(s, key, index, raw, sizeof raw);
}

int tableSize(uint32_t key) {
    switch (key) {
    case kKeyPolicyServices: return kPolicyServices;
    case kKeyRegistered: return kRegisteredServices;
    case kKeyUserServiceTemplates: return kUserServiceTemplates;
    case kKeyUserAddressTemplates: return kUserAddressTemplates;
    case kKeyUserRules: return kUserRules;
    case kKeyHiServices: return kHiServices;
    case kKeyHiServiceTemplates: return kHiServiceTemplates;
    case kKeyHiAddressTemplates: return kHiAddressTemplates;
    case kKeyHiRules: return kHiRules;
    default: return 0;
    }
}

bool portless(int protocol) { return protocol == 1 || protocol == 58 || protocol == 2; }

bool samePorts(const pmService_t& a, const pmService_t& b) {
    return a.protocol == b.protocol && a.client == b.client && a.localType == b.localType &&
           a.localLow == b.localLow && a.localHigh == b.localHigh &&
           a.remoteType == b.remoteType && a.remoteLow == b.remoteLow &&
           a.remoteHigh == b.remoteHigh;
}

bool sameService(const pmService_t& a, const pmService_t& b) {
    return std::strncmp(a.name, b.name, PM_SERVICE_NAME) == 0 && samePorts(a, b) &&
           (a.serviceClass == b.serviceClass || a.serviceClass == 4 || b.serviceClass == 4);
}

void normalise(pmService_t& s) {
    if (s.localHigh == s.localLow) s.localHigh = 0;
    if (s.remoteHigh == s.remoteLow) s.remoteHigh = 0;
    if (portless(s.protocol)) return;
    auto anySide = [](int& type, int low, int high) {
        if ((low == 0 || low == 1) && high == 65535) type = 1;
    };
    anySide(s.localType, s.localLow, s.localHigh);
    anySide(s.remoteType, s.remoteLow, s.remoteHigh);
    if (s.localLow == 0 && s.remoteLow != 0) s.localType = 1;
    if (s.remoteLow == 0 && s.localLow != 0) s.remoteType = 1;
}

pmIdTemplate_t freeIdTemplate() {
    pmIdTemplate_t t{};
    pmGetDefaultIpId(&t);
    return t;
}

pmServiceTemplate_t freeServiceTemplate() {
    pmServiceTemplate_t t{};
    t.owner = kEmptyIndex;
    t.type = PM_KIND_ALL;
    for (int32_t& i : t.services) i = kEmptyIndex;
    return t;
}

pmRule_t freeRule() {
    pmRule_t r{};
    r.kind = PM_KIND_ALL;
    r.idTemplate = r.reserved = r.serviceTemplate = kEmptyIndex;
    return r;
}

pmRule_t defaultRule(uint32_t kind, int action) {
    pmRule_t r = freeRule();
    r.action = action;
    r.kind = kind;
    r.priority = kind;   // 1 or 2
    return r;
}

int createDmKeys() {
    if (!g_storage) {
        g_storage = new (std::nothrow) Storage{};
        if (!g_storage) return -1;
        Storage& st = *g_storage;
        fillAll(st.userServiceTemplates, freeServiceTemplate());
        fillAll(st.hiServiceTemplates, freeServiceTemplate());
        fillAll(st.userAddressTemplates, freeIdTemplate());
        fillAll(st.hiAddressTemplates, freeIdTemplate());
        fillAll(st.userRules, freeRule());
        fillAll(st.hiRules, freeRule());
        const pmRule_t first = defaultRule(1, 4), second = defaultRule(2, 4);
        std::memcpy(st.userRules[0], &first, sizeof first);
        std::memcpy(st.userRules[1], &second, sizeof second);
    }
    Storage& st = *g_storage;
    int rc = 0;
    rc |= createU32(kKeyPolicyState, &st.policyState, 0, validatePmIpsecState);
    rc |= createArray(kKeyPolicyServices, st.policyServices, kServiceBytes, kPolicyServices,
                      validatePmService);
    rc |= createArray(kKeyRegistered, st.registered, kServiceBytes, kRegisteredServices,
                      validatePmService);
    rc |= createArray(kKeyUserServiceTemplates, st.userServiceTemplates, kServiceTemplateBytes,
                      kUserServiceTemplates, validatePmServicePolicy);
    rc |= createArray(kKeyUserAddressTemplates, st.userAddressTemplates, kAddressTemplateBytes,
                      kUserAddressTemplates, validatePmIdPolicy);
    rc |= createArray(kKeyUserRules, st.userRules, kRuleBytes, kUserRules, validatePmRule);
    rc |= createU32(kKeyStartupApplying, &st.startupApplying, 0, validatePmBool);
    rc |= createU32(kKeyRestartCount, &st.restartCount, 0, nullptr);
    rc |= createArray(kKeyCommand, st.command, sizeof st.command, 1, nullptr);
    rc |= createU32(kKeyFailure, &st.failure, 0, validatePmBool);
    rc |= createU32(kKeyLogCode, &st.logCode, 0, validatePmLogCode);
    rc |= createU32(kKeyPrinterTemplates, &st.printerTemplates, 0xE, nullptr);
    rc |= createU32(kKeyFailSafe, &st.failSafe, 0, validatePmBool);
    // A structure key of 32-bit switches. Each has its own default, but the creation writes
    // one value into every element: switches 0-8 are turned on afterwards unless the store
    // brought them back.
    const bool bypassStored = dmCheckPersKey(kKeyBypass) < 0;
    rc |= createArray(kKeyBypass, st.bypass, 4, kBypassSwitches, validatePmBool);
    const uint32_t on = 1;
    if (!bypassStored)
        for (int i = 0; i < 9; ++i) dmSetStruct(kKeyBypass, &on, 4, uint32_t(i));
    rc |= createArray(kKeyHiServices, st.hiServices, kServiceBytes, kHiServices,
                      validatePmService);
    rc |= createArray(kKeyHiServiceTemplates, st.hiServiceTemplates, kServiceTemplateBytes,
                      kHiServiceTemplates, validatePmServicePolicy);
    rc |= createArray(kKeyHiAddressTemplates, st.hiAddressTemplates, kAddressTemplateBytes,
                      kHiAddressTemplates, validatePmIdPolicy);
    rc |= createArray(kKeyHiRules, st.hiRules, kRuleBytes, kHiRules, validatePmRule);
    if (rc != 0) return -1;
    migrateStoredPolicy();
    int row = 0;
    for (const HiRow& h : kHiRows) {
        pmService_t s{};
        pmSetService(&s, h.client, h.name, h.protocol, h.remoteType, h.remoteLow, 0,
                     h.localType, h.localLow, 0, kRegistered, h.cls, h.flags);
        setService(kKeyHiServices, row++, s);
    }
    // The high-level rules over these follow in pmInitBrantle, which owns the policy task.
    pmUpdateServiceStatus();
    return 0;
}

}  // namespace pm

using namespace pm;

extern "C" {

pmService_t* pmSetSimpleService(pmService_t* rec, const char* name, int client, int portLow,
                                int portHigh, int protocol, int serviceClass, int flags) {
    if (!rec) return nullptr;
    *rec = pmService_t{};
    setName(rec, name);
    rec->protocol = protocol;
    rec->client = client == 1 ? 1 : 0;
    if (!portless(protocol)) {
        const int type = portType(portLow, portHigh);
        const int high = type == 3 ? portHigh : 0;
        if (rec->client) {
            rec->remoteType = type, rec->remoteLow = portLow, rec->remoteHigh = high;
            rec->localType = 1;
        } else {
            rec->localType = type, rec->localLow = portLow, rec->localHigh = high;
            rec->remoteType = 1;
        }
    }
    rec->status = kFree;
    rec->serviceClass = serviceClass;
    rec->flags = flags | 1;
    return rec;
}

pmService_t* pmSetService(pmService_t* rec, int client, const char* name, int protocol,
                          int remoteType, int remoteLow, int remoteHigh, int localType,
                          int localLow, int localHigh, int status, int serviceClass, int flags) {
    if (!rec) return nullptr;
    *rec = pmService_t{};
    setName(rec, name);
    rec->protocol = protocol;
    rec->client = client;
    rec->remoteType = remoteType, rec->remoteLow = remoteLow, rec->remoteHigh = remoteHigh;
    rec->localType = localType, rec->localLow = localLow, rec->localHigh = localHigh;
    rec->status = status;
    rec->serviceClass = serviceClass;
    rec->flags = flags;
    return rec;
}

pmService_t* pmSetWellKnownService(pmService_t* rec, const char* name, int client, int swap,
                                   int portLow, int portHigh, int protocol, int serviceClass,
                                   int flags) {
    if (!rec) return nullptr;
    *rec = pmService_t{};
    setName(rec, name);
    rec->protocol = protocol;
    rec->client = client == 1 ? 1 : 0;
    bool remote = rec->client == 1;
    if (swap == 1) remote = !remote;
    const int type = (portLow == 0 && portHigh == 0) ? 1 : portType(portLow, portHigh);
    if (remote) {
        rec->remoteLow = portLow, rec->remoteHigh = portHigh, rec->remoteType = type;
        rec->localType = 1;
    } else {
        rec->localLow = portLow, rec->localHigh = portHigh, rec->localType = type;
        rec->remoteType = 1;
    }
    if (portless(protocol)) rec->localType = rec->remoteType = 0;
    rec->status = kFree;
    rec->serviceClass = serviceClass;
    rec->flags = flags | 1;
    return rec;
}

pmService_t* pmGetDefaultService(pmService_t* rec) {
    if (rec) *rec = pmService_t{};
    return rec;
}

int pmCreateDmKeys(void) { return createDmKeys(); }

}  // extern "C"
