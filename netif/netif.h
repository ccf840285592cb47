// Network interfaces, the network stack bring-up, packet capture, the IPsec/firewall policy and the host access list.
#pragma once

#include <cstdint>

#include "config/tm/tm.h"
#include "platform/os/os.h"
#include "stack/sockets/socket_api.h"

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

// Error codes of the policy manager, left in errno (and OR-ed together by the validators).
enum : int {
    PM_E_REGISTERED = 0x01000001,    // the same service is registered already
    PM_E_FULL = 0x01000002,
    PM_E_IN_POLICY = 0x01000004,
    PM_E_MISSING = 0x01000008,
    PM_E_INVALID = 0x01000040,
    PM_E_SAME_ADDRESS = 0x02000400,
    PM_E_SINGLE_PORT = 0x04000100,
    PM_E_PORT_RANGE = 0x04000200,
};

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
// 0 registered, PM_E_REGISTERED (an identical service was registered: also success),
// PM_E_FULL, or -1 with errno PM_E_MISSING or PM_E_INVALID.
int pmRegisterService(pmService_t* rec);
pmService_t* pmSetWellKnownService(pmService_t* rec, const char* name, int client, int swap,
                                   int portLow, int portHigh, int protocol, int serviceClass,
                                   int flags);
pmService_t* pmGetDefaultService(pmService_t* rec);
// 0, PM_E_IN_POLICY (kept: the policy refers to it) or -1.
int pmUnregisterService(pmService_t* rec);
int pmUpdateServiceStatus(void);
int pmGetOneErrorCode(int mask);
int validatePmService(uint32_t key, const void* value);
// The policy's keys; created once, before the first registration.
int pmCreateDmKeys(void);
// Bypass switches of broadcast and multicast services (index 0-9) in a session.
int pmSetXcastService(tmSession_t session, int index, int on);
int pmIsXcastServiceEnabled(tmSession_t session, int index);

// ---- host access list ----
enum : uint32_t {
    pellKeyAccessListEntries = 0x9001103Du,   // 10 entries {address, mask}, network order
    pellKeyAccessListIndex = 0x88011009u,
};
enum { ACL_ENTRIES = 10, ACL_ENTRY_BYTES = 8 };
// 1 when the IPv4 client (network order) may connect.
int tcpValidateHost(uint32_t address);
int validateIpHost(vx::sockaddr_storage peer);
uint32_t tcpClientIpAddress(int socket);
int brantleAclInit(void);
int brantleAclActv(void);
int resolverCfgInit(void);

}  // extern "C"
