// Network interfaces, the network stack bring-up, packet capture, the IPsec/firewall policy and the host access list.
#pragma once

#include <cstdint>

#include "platform/os/os.h"

extern "C" {

// A service record of the IPsec/firewall policy.
enum { PM_SERVICE_NAME = 80 };
typedef struct pmService_t {
    char name[PM_SERVICE_NAME];
    int protocol;       // IP protocol number
    int client;         // 0 the card serves, 1 the card is the client, 2 both
    int localType;      // 0 none, 1 any, 2 single port, 3 range
    int localLow;
    int localHigh;
    int remoteType;
    int remoteLow;
    int remoteHigh;
    int status;
    int serviceClass;
    int flags;
} pmService_t;

// Given by the policy task once it is ready.
extern SEM_ID pmIpsecStartupSem;

// Start-up entries: called once, in the order of the start-up sequence.
int usrNetInit(int bootParameters);
int usrFacilitiesInit(void);
void* vxwCreateBootpBpfDevice(const char* name);
void* vxwCreateDhcpBpfDevice(const char* name);
void* vxwCreateArpBpfDevice(const char* name);
void* vxwCreateBpfDevice(const char* name, int units, int bufferBytes);
int zjFirewallInit(void);
int pmInitBrantle(void);
int pmActvBrantle(void);
pmService_t* pmSetService(pmService_t* rec, int client, const char* name, int protocol,
                          int remoteType, int remoteLow, int remoteHigh, int localType,
                          int localLow, int localHigh, int status, int serviceClass, int flags);
pmService_t* pmSetSimpleService(pmService_t* rec, const char* name, int client, int portLow,
                                int portHigh, int protocol, int serviceClass, int flags);
int pmRegisterService(pmService_t* rec);
int brantleAclInit(void);
int brantleAclActv(void);
int resolverCfgInit(void);

}  // extern "C"
