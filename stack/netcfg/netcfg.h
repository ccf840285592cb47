// IPv4 address and route settings of the card's interface, over the Linux stack of the
// card's network namespace. Every call refuses to act in the machine's initial namespace,
// so that a card started by mistake outside its namespace never changes the host's network.
// Included by every floor above the host seam.
#pragma once

#include <cstdint>

extern "C" {

// 1 when the calling process runs in a network namespace of its own.
int netcfgOwnNamespace(void);
// Takes the interface up with the given station address (6 bytes; null keeps the one it has).
// -1 with errno ENODEV (the firmware's number) when the interface does not exist. The
// interface it took up is the card's LAN port from then on.
int netcfgBringUp(const char* interfaceName, const uint8_t* stationAddress);
// Copies the name of the LAN port (empty while none was brought up) into name (size bytes).
void netcfgLanInterface(char* name, unsigned size);
// Addresses in network order. Address 0 removes the interface's IPv4 address. 0 or -1.
// A new address is announced (netcfgAnnounceIpv4).
int netcfgSetIpv4(const char* interfaceName, uint32_t address, uint32_t mask);
// Sends one gratuitous ARP for the address (network order) from the interface's link-level
// address. 0 or -1.
int netcfgAnnounceIpv4(const char* interfaceName, uint32_t address);
// Replaces the default route: a gateway equal to the own address makes it on-link, 0 only
// deletes the old one. 0 or -1.
int netcfgSetDefaultRoute(const char* interfaceName, uint32_t gateway, uint32_t ownAddress);
// Removes the interface's entries of the ARP table; the number removed, or -1.
int netcfgFlushArp(const char* interfaceName);
// The link-local network 169.254.0.0/16 on the interface. 0 or -1.
int netcfgAddLinkLocalRoute(const char* interfaceName);

}  // extern "C"
