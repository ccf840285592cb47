// The DHCPv6 configurator glue between the IPv6 manager and the DHCPv6 client.
#include "ipconfig/tcp_ipv6.h"

extern "C" {
int tcpDHCPv6SetStatus(int) { return 0; }
int tcpDHCPv6GetState(void) { return 0; }
int tcpDHCPv6GetAddressIndex(ipv6mgr::Entry) { return -1; }
}
