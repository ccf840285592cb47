// IPv6 settings of the card's interface over the Linux stack of the card's namespace: the
// per-interface switches (IPv6 on, router advertisements, the kernel's own solicitations) and
// the addresses the IPv6 configuration programs. Included by every floor above the host seam.
#pragma once

#include <cstdint>

extern "C" {

// Writes /proc/sys/net/ipv6/conf/IF/SETTING. 0, or -1 (also outside the card's namespace).
int netcfgIpv6Switch(const char* interfaceName, const char* setting, int value);
// Reads the same switch: its value, or -1.
int netcfgIpv6SwitchGet(const char* interfaceName, const char* setting);
// Adds (add 1) or removes an address with its prefix length. Lifetimes in seconds,
// 0xffffffff forever. An address that exists already is refreshed and counts as success.
int netcfgIpv6Address(const char* interfaceName, const uint8_t* address, int prefixLength,
                      int add, uint32_t validLifetime, uint32_t preferredLifetime);
// The interface's index, or 0.
unsigned netcfgIfIndex(const char* interfaceName);
// 1 when the interface is up with a link-local address that passed DAD, 2 while that address
// is tentative, 0 otherwise; mac gets the station address (6 bytes) when not null.
int netcfgIpv6LinkState(const char* interfaceName, uint8_t* mac);
// The same for the link-local address alone (up or not); address gets it (16 bytes).
int netcfgIpv6LinkLocal(const char* interfaceName, uint8_t* address);

}  // extern "C"

// ---- the default routers of the interface (ipv6_routes.cpp) ----
struct NetcfgRouter {
    uint8_t address[16];
    uint32_t expires;  // seconds left, 0xffffffff for a route that does not expire
};
extern "C" {
// The IPv6 default routes of the interface from the stack's routing table, at most `most`:
// their count, or -1 (also outside the card's namespace).
int netcfgIpv6DefaultRouters(const char* interfaceName, NetcfgRouter* out, int most);
}
