// Routes of the card's namespace over rtnetlink: the IPv6 routers and prefixes the stack
// learnt from advertisements, and the per-destination advertised MSS of IPv4 routes.
// Included by every floor above the host seam.
#pragma once

#include <cstdint>

extern "C" {

typedef struct NetcfgRoute6 {
    uint8_t destination[16];
    int prefixLength;
    uint8_t gateway[16];     // zero for an on-link prefix
    int32_t expires;         // seconds left, -1 without expiry
    uint32_t metric;
} NetcfgRoute6;

// The routes advertisements gave the interface: default routers (prefix length 0, a gateway)
// and on-link prefixes. Fills at most max entries; the number filled, or -1.
int netcfgIpv6RaRoutes(const char* interfaceName, NetcfgRoute6* out, int max);

// Gives the IPv4 routes of the interface the segment-size policy: 0 every peer is local (the
// interface's MSS everywhere); 1 peers in the classful network of the interface's address,
// 2 peers in its subnet, are local; every other destination is advertised the stack's default
// MSS. Called when the policy, the address or the default route changes. 0 or -1.
int netcfgApplyMssPolicy(const char* interfaceName, uint32_t policy);

}  // extern "C"
