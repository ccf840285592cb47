// The DHCPv6 client, task "tDhcp6c": its library calls and the configuration hooks it calls.
// Included by ipconfig/ (the DHCPv6 glue) and the folder's tests.
#pragma once

#include <cstdint>

extern "C" {

// An IA_NA address as the client hands it to the configuration: lifetimes are kept whole.
typedef struct dhcp6AddrRecord {
    uint32_t preferred;
    uint32_t valid;
    uint8_t address[16];
} dhcp6AddrRecord;

typedef struct dhcp6Duid {
    int length;
    uint8_t* bytes;   // allocated; the client frees it
} dhcp6Duid;

enum { DHCP6_IA_PD = 0, DHCP6_IA_NA = 1 };
enum {
    DHCP6_OPT_PD_NA = 0x01, DHCP6_OPT_RAPID = 0x02, DHCP6_OPT_INFO_ONLY = 0x04,
    DHCP6_OPT_DNS = 0x10, DHCP6_OPT_DOMAINS = 0x20, DHCP6_OPT_35 = 0x40, DHCP6_OPT_FQDN = 0x80,
};
enum { DH6_INFO_DNS = 0, DH6_INFO_35 = 1, DH6_INFO_DOMAINS = 2, DH6_INFO_PREFIXES = 3, DH6_INFO_FQDN = 4 };

int dhcp6cLibInit(const char* upstream, const char* downstream, int clientPort, int serverPort,
                  int priority, int stackSize);
int dhcp6c(const char* interfaceName, int options, int logLevel);
int dhcp6cStop(void);
// 1 while the task runs.
int dhcp6cRunning(void);
// The descriptor that becomes readable when the client is told to stop (the client reads it
// itself): a hook that waits may wait on it too. -1 while the task does not run.
int dhcp6cStopSocket(void);
// Marks the library not initialised, so that the next start may initialise it again.
void dhcp6cLibReset(void);
int dh6cInfoGet(int kind, char** buffers, int count);
int release_ia_by_id(const char* interfaceName, int iaType, uint32_t iaid);
int decline_ia_by_id(const char* interfaceName, int iaType, uint32_t iaid);

// The configuration's hooks (the DHCPv6 glue).
int tcpDhcp6AddAddress(dhcp6AddrRecord record);
int tcpDhcp6RenewAddress(dhcp6AddrRecord record);
int tcpDhcp6RemoveAddress(dhcp6AddrRecord record);
int tcpDhcp6IsReleaseAddress(const uint8_t* address);
int tcpDhcp6IsDeclineAddress(const uint8_t* address);
int tcpDhcp6SaveConfiguration(void);
char* getFqdndata(char* buffer);
int tcpDhcp6GetDUID(dhcp6Duid* out);

}  // extern "C"
