// The card's hooks in its network stack: the per-family switches, the TCP settings, the card's
// IPv4 address as the configuration last set it, and the routines of higher floors that the
// frame-level hooks of the MUX call (ARP conflict, RARP and foreign echo hand-offs, the
// firewall call points). Included by stack/ and by the subsystems that install the routines.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// Plain switches, read by the network task without locks.
extern std::atomic<uint16_t> ip4StatusZj;     // IPv4 enabled (1) or not (0)
extern std::atomic<uint16_t> ip6StatusZj;     // IPv6 enabled
extern std::atomic<uint32_t> zjTcpMssOpt;     // 0 every peer local, 1 classful, 2 subnet
extern std::atomic<uint32_t> guMultTcpConn;   // 1: one print connection at a time
extern std::atomic<uint32_t> zjFirewallEnabled;
// The card's address and mask (network order), copied when the address is set.
extern std::atomic<uint32_t> storedIPv4Addr;
extern std::atomic<uint32_t> storedSM;

// Another station sends from the card's address: its Ethernet address (6 bytes) and the
// address (network order).
typedef void (*MUX_ARP_CONFLICT_RTN)(const uint8_t* senderMac, uint32_t address);
// A received RARP frame (whole, link header first).
typedef void (*MUX_RARP_RTN)(const uint8_t* frame, int length);
// An ICMP echo request to an address that is not the card's (addresses in network order).
typedef void (*MUX_FOREIGN_ECHO_RTN)(uint32_t source, uint32_t destination, const uint8_t* etherSource);
// A firewall check of an IP packet (from its IP header on), with the offset and number of
// its transport header after the extension headers (IPv6) or options (IPv4): non-zero lets it
// pass. Fragments after the first are not shown: they follow their first fragment's verdict.
typedef int (*MUX_FIREWALL_RTN)(const uint8_t* packet, int length, int transportOffset,
                                int protocol);
// Whether an address (network order) lies in 169.254.0.0/16.
int muxAddressIsLinkLocal(uint32_t address);
void muxHookArpConflictSet(MUX_ARP_CONFLICT_RTN routine);
void muxHookRarpSet(MUX_RARP_RTN routine);
void muxHookForeignEchoSet(MUX_FOREIGN_ECHO_RTN routine);
// The four call points: IPv4 in, IPv4 out, IPv6 in, IPv6 out. Null passes everything.
enum { MUX_FW_IPV4_IN, MUX_FW_IPV4_OUT, MUX_FW_IPV6_IN, MUX_FW_IPV6_OUT };
void muxHookFirewallSet(int point, MUX_FIREWALL_RTN routine);
// The firewall call point of an IPv4 packet that bypasses the MUX's own paths (the
// packet-capture devices): 1 passes.
int muxFirewallCheck(int point, const uint8_t* packet, int length);

#ifdef ZJ_MUX_HOOKS_SWITCH
// Measuring builds only: non-zero passes every frame by the frame-level hooks.
void muxHooksBypassSet(int on);
#endif

// Whether a socket operation of the family may go on (4.4BSD numbers: 2 IPv4, 28 IPv6):
// 0, or 47 (EAFNOSUPPORT). The addresses are the socket's local and foreign IPv4 addresses
// and the one the operation names (network order; 0 for none); loopback passes a disabled
// IPv4.
int zjStackStateCheck(int family, uint32_t local, uint32_t foreign, uint32_t given, int hasGiven);

}  // extern "C"
