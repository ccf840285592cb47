// The TCP/IP configuration manager.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
void* vxwCreateRarpDevice(const char* name);
int brantle_tcpMgrInit(void);
int brantle_tcpMgrActv(void);
int brantle_ipv6MgrInit(void);
int brantle_ipv6MgrActv(void);
int tRegisterIPsecTftpService(void);
int brantle_dhcpv6Init(void);
int brantle_dhcpv4Init(void);
int tcpStat_init(void);
int zj_bootp_init(void);
int AppDdnsStart(void);

}  // extern "C"
