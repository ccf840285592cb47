// What the IPv6 configuration manager tells the management interfaces: the LAN port's IPv6
// addresses, the default routers and the on-link prefixes the stack learnt. Included by the
// management interfaces (SNMP, web, the console).
#pragma once

#include <cstdint>

extern "C" {

enum { IPV6_INFO_INFINITE = -1 };

// One address of the LAN port (32 bytes). origin: the address table's type (1 link-local,
// 2 stateless, 3 DHCPv6, 4 manual), 0 for an address the table does not hold; state 1 valid,
// 0 tentative. Lifetimes in seconds left, IPV6_INFO_INFINITE for infinite.
typedef struct Ipv6AddrInfo {
    uint8_t address[16];
    uint16_t prefixLength;
    int8_t origin;
    int8_t state;
    int32_t validLifetime;
    int32_t preferredLifetime;
    uint32_t reserved;
} Ipv6AddrInfo;

// A default router (28 bytes): its link-local address, seconds left of its lifetime.
typedef struct Ipv6RouterInfo {
    uint8_t address[16];
    int32_t lifetime;
    uint32_t metric;
    uint32_t ifIndex;
} Ipv6RouterInfo;

// An on-link prefix (28 bytes) and the seconds left of its valid lifetime.
typedef struct Ipv6PrefixInfo {
    uint8_t prefix[16];
    uint16_t prefixLength;
    uint16_t reserved;
    int32_t validLifetime;
    uint32_t ifIndex;
} Ipv6PrefixInfo;

// Each fills at most max records: the number filled, or -1 when the stack cannot be asked.
int ipv6GetIPv6Info(Ipv6AddrInfo* out, int max);
int ipv6GetIPv6RouterInfo(Ipv6RouterInfo* out, int max);
int ipv6GetIPv6PrefixInfo(Ipv6PrefixInfo* out, int max);
// Asks the IPv6 manager for the manual address (the address "::" or status 0 removes it): 0,
// or -1 when the request is refused.
int ipv6SetManualAddress(const uint8_t* address, uint16_t prefix, uint8_t status);

}  // extern "C"
