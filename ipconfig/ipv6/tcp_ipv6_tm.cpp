// The IPv6 manager in configuration sessions: its registration with the transaction manager
// and the set callbacks of its objects (the policy, SLAAC, the IPv6 domain, the DNS servers,
// the address table and the manual-address request).
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/ipv6/tcp_ipv6.h"
#include "ipconfig/tcp_mgr_private.h"

using tcpmgr::kE_NamesTooLong;
using tcpmgr::kNamesLimit;

namespace {

constexpr eConfigMgr kIpv6ConfigMgr = 3;
constexpr uint32_t kDomainBytes = 256, kHostNameBytes = 33;

}  // namespace

extern "C" {

void ipv6MgrSessionEventHandle(tmSession_t, int, uint32_t* status) {
    if (status) *status = TM_OK;
}

// A 32-bit switch or a single structure: what its key's validator takes.
uint32_t ipv6MgrTmSetM(tmSession_t s, tmSessionObject_t* o) {
    if (!s) return TM_E_NULL_SESSION_STATUS;
    if (!o || !o->value) return TM_E_LENGTH;
    if (o->type == ZK_TYPE_UINT32) {
        if (o->length < 4) return TM_E_LENGTH;
        uint32_t v = 0;
        std::memcpy(&v, o->value, 4);
        return dmValidateUint32(o->key, v) == 0 ? 0 : TM_E_INVALID;
    }
    return dmValidateStruct(o->key, o->value) == 0 ? 0 : TM_E_INVALID;
}

// One element of a table object (the address table, the DNS servers).
uint32_t ipv6MgrTmPTblSetM(tmSession_t s, tmSessionObject_t* o) {
    if (!s) return TM_E_NULL_SESSION_STATUS;
    if (!o || !o->value) return TM_E_LENGTH;
    const int elements = dmNumObjects(o->key);
    if (elements <= 0 || o->index >= uint32_t(elements)) return TM_E_INVALID;
    return dmValidateStruct(o->key, o->value) == 0 ? 0 : TM_E_INVALID;
}

// The IPv6 domain: a valid domain name (or none) that leaves host name and domain within 256.
uint32_t ipv6MgrTmSetDomainName(tmSession_t s, tmSessionObject_t* o) {
    if (!s) return TM_E_NULL_SESSION_STATUS;
    if (!o || !o->value) return TM_E_LENGTH;
    char domain[kDomainBytes + 1] = {};
    std::memcpy(domain, o->value, o->length < kDomainBytes ? o->length : kDomainBytes);
    char host[kHostNameBytes + 1] = {};
    tmGetValue(s, pellKeyTcpConfigSysName, host, kHostNameBytes, 0, 0);
    if (std::strlen(host) + std::strlen(domain) > kNamesLimit) return kE_NamesTooLong;
    if (domain[0] && tcpMgrValidateDomainName(domain) != 1) return TM_E_INVALID;
    return 0;
}

uint32_t ipv6TransMgrReg(void) {
    tmManagerRegistration_t reg{nullptr, ipv6MgrSessionEventHandle, 0};
    uint32_t status = 0;
    tmRegisterManager(kIpv6ConfigMgr, &reg, &status);
    const tmObjectRegistration_t objects[] = {
        {cKeyIpv6DhcpPolicy, ZK_TYPE_UINT32, ipv6MgrTmSetM, nullptr},
        {cKeyIpv6Slaac, ZK_TYPE_UINT32, ipv6MgrTmSetM, nullptr},
        {cKeyIpv6DomainName, ZK_TYPE_STRING, ipv6MgrTmSetDomainName, nullptr},
        {cKeyIpv6DnsServers, ZK_TYPE_STRUCT, ipv6MgrTmPTblSetM, nullptr},
        {cKeyTcpIpv6Addresses, ZK_TYPE_STRUCT, ipv6MgrTmPTblSetM, nullptr},
        {cKeyIpv6ManualRequest, ZK_TYPE_STRUCT, ipv6MgrTmSetM, nullptr},
    };
    for (const tmObjectRegistration_t& r : objects) tmRegisterObject(kIpv6ConfigMgr, &r, &status);
    return TM_OK;
}

}  // extern "C"
