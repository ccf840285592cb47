// The IPv6 address, duplicate-address-detection and router-advertisement events of the card's
// stack, delivered to the routines the IPv6 configuration installs. Included by stack/ and the
// subsystems that install the routines.
#pragma once

extern "C" {

// code 13 added, 14 removed, 15 removed when its lifetime ran out; value is the prefix length.
typedef void (*IPV6_ADDRESS_UPDATE_RTN)(const char* ifName, const char* address, int code,
                                        int prefixLength, int result);
// state: 4 start, 5 done, 6 duplicate for a link-local address (FE80::/10); 7, 8, 9 for an
// autoconfigured one; 10, 11, 12 for any other.
typedef void (*IPV6_DAD_STATE_RTN)(const char* ifName, const char* address, int prefixLength,
                                   int state);
// The flags byte of a router advertisement (0x80 M, 0x40 O).
typedef void (*IPV6_MO_FLAGS_RTN)(const char* ifName, int flags);

void stackIpv6EventsSet(IPV6_ADDRESS_UPDATE_RTN update, IPV6_DAD_STATE_RTN dad, IPV6_MO_FLAGS_RTN mo);
// Starts task "tIp6Events" at the host level given (once): 0 or -1.
int stackIpv6EventsStart(int level);

}  // extern "C"
