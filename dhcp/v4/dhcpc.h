// The DHCPv4 client library: one lease per interface, a receive task and a state task, the
// operations its configurator calls and the hooks it calls back.
// Included by the TCP/IP configuration manager (ipconfig) and this folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "dhcp/v4/dhcp_msg.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"

enum DhcpState : int {
    S_INIT = 0, S_WAIT_OFFER, S_SELECTING, S_REQUESTING, S_BOUND, S_RENEWING, S_REBINDING,
    S_INIT_REBOOT, S_VERIFY, S_REBOOT_VERIFY, S_VERIFYING, S_INFORMING, S_ERROR = 12,
};

// Status values left in errno.
enum : int {
    DHCPC_E_NOT_INIT = 0x006a0001, DHCPC_E_DEVICE = 0x006a0002, DHCPC_E_NO_SLOT = 0x006a0003,
    DHCPC_E_ALLOC = 0x006a0004, DHCPC_E_UNKNOWN = 0x006a0005, DHCPC_E_NOT_BOUND = 0x006a0006,
    DHCPC_E_BAD = dhcp4::OPT_BAD, DHCPC_E_NO_ROOM = dhcp4::OPT_NO_ROOM,
};

struct DhcpLease {
    bool active = false;
    bool wait = false;                  // a caller waits on sem
    int autoConfig = 0;                 // 0 here: the manager configures the interface
    SEM_ID sem = nullptr;
    bool valid = false;                 // under the library mutex
    const uint8_t* msg = nullptr;       // the DHCP message of the event being handled
    int msgLength = 0;
    int ipLength = 0;                   // IP header plus UDP length of that message
    int type = 0;                       // 0 DHCP lease, 1 BOOTP reply used as an infinite lease
    int prev = S_INIT, cur = S_INIT;
    WDOG_ID wd = nullptr;
    std::atomic<int> armedFor{-1};      // the state that armed the watchdog
    std::atomic<bool> timeoutPending{false};
    uint32_t start = 0;                 // exchange start, seconds since boot
    dhcp4::WaitState w;
    uint32_t offerWait = 5;
    dhcp4::Request req;
    uint32_t requested = 0;
    char ifName[16] = {};
    uint8_t htype = 1, hlen = 6, mac[16] = {};
    int bpf = -1;
    int readSize = 0;
    uint32_t xid = 0;
    std::unique_ptr<dhcp4::Param> param;   // the offer, then the lease
    uint32_t lastForcedRenew = 0;
    bool forcedRenewSeen = false;
    int naks = 0;
    bool releaseOnShutdown = true;      // cleared by the manager before an upgrade restart
};

extern "C" {
int dhcpcLibInit(int serverPort, int clientPort, int maxLeases, int maxSize, int offerWait,
                 int defaultLease, int minLease);
int dhcpcCacheHookAdd(int (*cache)(int op, uint32_t* origin, int* length, const void* record));
int dhcpcBind(DhcpLease* lease, int synchronous);
int dhcpcVerify(DhcpLease* lease);
int dhcpcShutdown(void);
}
DhcpLease* dhcpcInit(const char* ifName, int autoConfig);
int dhcpcOptionSet(DhcpLease* lease, int tag);
int dhcpcOptionAdd(DhcpLease* lease, int tag, int length, const uint8_t* data);
int dhcpcOptFieldCreate(DhcpLease* lease);
// 1 while the library runs (between dhcpcLibInit and the end of its shutdown).
int dhcpcRunning(void);

// Hooks of the TCP/IP configuration manager.
int tcpDhcpCheckOffer(const dhcp4::Param* best, const dhcp4::Param* offer);
int tcpDhcpSetOptions(DhcpLease* lease);
int tcpDhcpUpdateOptionsField(DhcpLease* lease);
void tcpDhcpCfgDegradedMode(void);
int tcpDhcpDegradedArmed(void);   // consumed: 1 once per start when degraded mode is allowed
int tcpDhcpServerIP(uint32_t* address);
DhcpLease* tcpDhcpGetLease(void);
int tcpGetFpDev(char* name);   // 16 bytes: "%s%u" of the LAN port, -1 without one
extern "C" {
int tcpAutoConfigEnabled(int which);
void tcpAutoConfigResetIP(void);
int isDiagLoopBackRunning(void);
int tcpAutoConfigParseZJOptions(const uint8_t* options, int length, void* store);
// Given by the state task as its last act, when the manager made it.
extern SEM_ID tcpDhcpDoneSem;
}
