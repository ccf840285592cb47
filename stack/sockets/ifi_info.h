// Interface and address helpers: the interface/address list of the card's stack, a check and
// conversion of numeric address text, and two formatters. Included by the subsystems that
// enumerate interfaces (IPv6 configuration, SNMP, policy, announcements).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/sockets/socket_api.h"

extern "C" {

enum { IFI_NAME = 16, IFI_HADDR = 8, IFI_ALIAS = 1 };
enum { IFI_FLAG_ALIASES = 1, IFI_FLAG_NO_LOOPBACK = 2 };

struct ifi_info {
    char ifi_name[IFI_NAME];   // or "index %d"
    int ifi_index;
    uint8_t ifi_haddr[IFI_HADDR];
    uint16_t ifi_hlen;
    uint32_t ifi_flags;        // 0x01 up, 0x02 broadcast, 0x08 loopback, 0x10 point-to-point
    uint16_t ifi_myflags;      // IFI_ALIAS: a second or later address of the interface
    vx::sockaddr* ifi_addr;
    vx::sockaddr* ifi_brdaddr;
    vx::sockaddr* ifi_dstaddr;
    vx::sockaddr* ifi_netmask;
    uint16_t ifi_prefixlen;    // IPv6: the netmask's leading one bits
    uint16_t get_config_by;    // IPv6 1 ::1, 2 link-local, 3 other; IPv4 1 for 127.0.0.1
    int32_t ifi_vltime;        // remaining lifetimes in seconds: -1 infinite, 0 expired
    int32_t ifi_pltime;
    uint32_t ifi_addrflags;    // IPv6 address flags as the stack reports them (0x04 duplicated)
    ifi_info* ifi_next;
};

// Family 2 or 28; flags IFI_FLAG_*. The first entry, or null (also for another family).
ifi_info* get_ifi_info(int family, int flags);
void free_ifi_info(ifi_info* first);
// Completes an IPv6 entry (address flags and lifetimes) from the stack: 0 or -1.
int ifi_update_oth(ifi_info* entry);

// 1 when text is a numeric IPv4 or IPv6 address, optionally with "/PREFIX" (decimal, at
// most 3 digits, up to 32 or 128); the socket address is copied into buffer when given (its
// length in and out through *length), the prefix length (0 without '/') into *prefix.
int inet_verify_addr(const char* text, void* buffer, int* length, int* prefix);
// "1d1h1m1s", "1h0m5s", "59s"; the text is the calling task's own (not shared between tasks).
const char* sec2str(uint32_t seconds);
// Numeric text of an IPv4 or IPv6 socket address, ".PORT" added when the port is not 0.
const char* sock_ntop(const vx::sockaddr* address, int length, char* buffer, size_t size);

}  // extern "C"
