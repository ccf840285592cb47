// The TCP/IP configuration manager.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

#include "config/keys/ipconfig_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "config/tm/tm_types.h"


// Configuration method values of "ip-config" and "configured by".
enum : uint32_t {
    TCP_METHOD_NONE = 1,
    TCP_METHOD_BOOTP = 0x8,
    TCP_METHOD_DHCP = 0x10,
    TCP_METHOD_DEFAULT = 0x20,
    TCP_METHOD_RARP = 0x40,
    TCP_METHOD_AUTOIP = 0x80,
    TCP_METHOD_MANUAL = 0x8000,
};

// The transaction manager's number of this configuration manager.
constexpr uint32_t TCP_CONFIG_MGR = 2;

extern "C" {

// Blocks the start-up until the IPv4 configuration is complete (the state reads non-zero).
void waitIPConfig(void);
// 1 when configurator a takes precedence over b under the masks of 0x88011046.
int tcpMgrIsConfiguratorHigherPrecedence(uint32_t a, uint32_t b);
// Copies a key's default: 0, 0x90000005 (no TCP/IP parameter), 0x900c0000 (buffer too small).
uint32_t tcpMgrGetInitDataObjValue(uint32_t key, void* buffer, uint32_t length);
int tcpMgrIsTftpInProgress(void);
// The number of printer ports (key 0x080b0000); a value outside 1 to 3 counts as 1.
int tcpGetPorts(void);
// Validators: 1 valid, 0 invalid; addresses in network order.
int tcpMgrValidateIP2(uint32_t address, uint32_t mask, uint32_t gateway);
int tcpMgrValidateSubnetMask(uint32_t mask);
// An access-list entry; the application form also wants a valid mask (or 255.255.255.255).
int tcpMgrValidateIPforAcl(uint32_t address, uint32_t mask);
int tcpValidateIPforAcl(uint32_t address, uint32_t mask);
int tcpMgrValidateDomainName(const char* name);

// ---- value text of the configuration language (staged in the caller's session) ----
// 1 when text is a dotted IPv4 address (its value in network order at *address), else 0.
int zkUtilTcpValidateIP(const char* text, uint32_t* address);
// Converts text by the key's type or its own words and stages it at index: 0, or 0x8000000b
// for a text the key does not take, 0x80000015 for no text, or the session's refusal.
uint32_t zkUtilSetStrValue(tmSession_t session, uint32_t key, const char* text, uint32_t size,
                           uint32_t index);
// The access list: {0, 0} empties it, {0, mask} gives the last entry that mask, any other
// entry is added at the end (a mask of 0 meaning one host).
uint32_t zkUtilProcessAccessList(tmSession_t session, uint32_t key, const void* entry,
                                 uint32_t size, uint32_t index);
// The additional raw ports: "0" empties the list, a port (3000..9000) is added; for the
// printer-port key the number is stored at the element index.
uint32_t zkUtilProcess9100RawPortList(tmSession_t session, uint32_t key, const char* text,
                                      uint32_t size, uint32_t index);
int tcpMgrValidatePassword(const char* password);
// Passes a new administrator password to the printer: 0. Part of the full image only (PML).
int tcpMgrZjPasswordSet(const char* text, uint32_t attribute) __attribute__((weak));
// A host name: not empty, its first 33 characters letters, digits, "-" or "_".
int tcpMgrValidateHostName(const char* name);
// How the address was configured, in words ("BOOTP/TFTP" with a configuration file): 0 or -1.
int zkUtilTcpConfigBy(char* buffer, uint32_t size);
// The display text of a key's value in the session (the words of the keys that have them).
uint32_t zkUtilGetStrValue(tmSession_t session, uint32_t key, char* buffer, uint32_t size,
                           uint32_t index);
void tcpMgrDefaultHostName(char* buffer, uint32_t size);
// Configurator classes (the mode bits of a session value are ignored by the callers).
int autoConfiged(uint32_t configurator);
int manualConfiged(uint32_t configurator);

// Start-up entries: called once, in the order of the start-up sequence.
void* vxwCreateRarpDevice(const char* name);
int brantle_tcpMgrInit(void);
int brantle_tcpMgrActv(void);
int brantle_ipv6MgrInit(void);
int brantle_ipv6MgrActv(void);
int tRegisterIPsecTftpService(void);
// Fetches the configuration file named by "tftp-server" and "tftp-filename" and runs it in one
// session, then its follow-ups: 0, 5 when a run is in progress, or the run's error code.
int tcpTftpConfig(void);
int brantle_dhcpv6Init(void);
int brantle_dhcpv4Init(void);
int tcpStat_init(void);
int zj_bootp_init(void);
int AppDdnsStart(void);
// The DHCP configurator on the LAN device: 0 started, -1 not.
int tcpDhcpStart(const char* interface);
int tcpDhcpStop(const char* interface);

}  // extern "C"

// ---- the IPv6 addresses as the management views show them (tcp_ipv6_info.cpp) ----
// One address of the LAN port: origin 1 link-local, 2 stateless, 3 DHCPv6, 4 manual; status
// 0 tentative or unset, 1 valid; the lifetimes left in seconds, 0xffffffff infinite.
struct Ipv6AddrInfo {
    uint8_t address[16];
    uint16_t prefix;
    uint8_t status;
    uint8_t origin;
    uint32_t validLifetime;
    uint32_t preferredLifetime;
};
// A default router and the seconds its route has left (0xffffffff: no expiry).
struct Ipv6RouterInfo {
    uint8_t address[16];
    uint32_t expires;
};
extern "C" {
// The addresses in the IPv6 manager's table, at most `most`: their count, or -1.
int ipv6GetIPv6Info(Ipv6AddrInfo* out, int most);
// The default routers of the LAN port, at most `most`: their count, or -1.
int ipv6GetIPv6RouterInfo(Ipv6RouterInfo* out, int most);
// Asks the IPv6 manager for the manual address (the address "::" or status 0 removes it): 0
// or -1 when the request is refused.
int ipv6SetManualAddress(const uint8_t* address, uint16_t prefix, uint8_t status);
}
