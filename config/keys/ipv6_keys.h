// The data-manager keys of the IPv6 configuration (component 0x50).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define IPV6_KEYS(KEY) \
    KEY(cKeyIpv6DhcpPolicy, 0x88501001u) /* "dhcpv6_policy": 0 always, 1 as routers direct, 2 only when bound */ \
    KEY(pellKeyTcpConfigTCPIPv6State, 0x08501002u) /* the IPv6 configuration state */ \
    KEY(cKeyTcpIpv6AppRegistration, 0x08501008u) \
    KEY(cKeyTcpIpv6AppAck, 0x08501009u) \
    KEY(cKeyTcpIpv6Addresses, 0x90501003u) /* 7 entries of 24 bytes: the address table */ \
    KEY(cKeyIpv6ManualRequest, 0x1050100au) /* "ipv6_man_addr": one 24-byte entry */ \
    KEY(cKeyIpv6DhcpCache, 0x1050100cu)     /* "ipv6_dhcp_addr": 5 entries of 28 bytes */ \
    KEY(cKeyIpv6DomainName, 0x98501004u)    /* "ipv6_dn" */ \
    KEY(cKeyIpv6DnsServers, 0x9050100bu)    /* "buf_ipv6_DNSaddr": 2 addresses */ \
    KEY(cKeyIpv6MgrCommand, 0x10501007u)    /* "sysmgr_evt": command record of the system manager */ \
    KEY(cKeyIpv6AddressChanges, 0x0850100du) /* "ipv6_addr_chg" */ \
    KEY(cKeyIpv6Slaac, 0x8850100eu)         /* "ipv6_SLAAC" */ \
    KEY(cKeyTcpDhcpv6InUse, 0x084d0029u)    /* set at every start of the DHCPv6 client */

enum : uint32_t { IPV6_KEYS(KEY_DECLARE) };
