// Applying a configuration to the network stack: address, mask, default route and host name,
// and the application of a committed session (doReconfig).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "stack/netcfg/netcfg.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "stack/sockets/sockets.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/tcp_stat_keys.h"

using namespace tcpmgr;

namespace {

constexpr uint32_t kWarnGateway = 0x44, kWarnAddress = 0x42, kWarnMask = 0x43;

// The stack's view of what it was given, for the hooks that compare against it. Commits in
// any task apply host name and gateway, the manager's task the address: all under one lock.
std::recursive_mutex g_stackLock;
uint32_t g_storedAddress = 0, g_storedMask = 0, g_storedGateway = 0;
char g_hostName[33] = {};
uint32_t g_hostAddress = 0;   // the address the host table gives the name

uint32_t sesAddr(tmSession_t s, uint32_t key) {
    uint32_t v = 0;
    tmGetValue(s, key, &v, 4, 0, 0);
    return v;
}

// The card's name lives in its own host table and is the stack's host name: the namespace
// shares the machine's host name, which the card must never change. The old name no longer
// answers.
void setHostNameLocked(uint32_t address, const char* name) {
    if (g_hostAddress != 0 && g_hostName[0])
        hostDelete(g_hostName, dottedText(g_hostAddress).c_str());
    std::snprintf(g_hostName, sizeof g_hostName, "%s", name ? name : "");
    g_hostAddress = g_hostName[0] ? address : 0;
    if (g_hostAddress != 0) hostAdd(g_hostName, dottedText(address).c_str());
    vx::sethostname(g_hostName, std::strlen(g_hostName));
}

bool interfaceName(char* out, size_t size) {
    char base[21] = {};
    uint32_t unit = 0;
    if (dmGetString(cKeyLanDeviceName, base, sizeof base, 0) < 0 || !base[0]) return false;
    if (dmGetUint32(cKeyLanDeviceUnit, &unit, 0) < 0) return false;
    std::snprintf(out, size, "%s%u", base, unsigned(unit));
    return true;
}

}  // namespace

extern "C" {

int ifConfigSetIpAddr(int, uint32_t address, uint32_t mask) {
    char name[32];
    if (!interfaceName(name, sizeof name)) return -1;
    std::lock_guard<std::recursive_mutex> hold(g_stackLock);
    g_storedAddress = address;
    g_storedMask = mask;
    return netcfgSetIpv4(name, address, mask);
}

uint32_t ifConfigStackIpAddr(void) {
    char name[32], text[32] = {};
    if (!interfaceName(name, sizeof name) || ifAddrGet(name, text) != 0) return 0;
    const uint32_t address = vx::inet_addr(text);
    return address == 0xffffffffu ? 0 : address;
}

int ifConfigSetDefaultGwy(int, uint32_t, uint32_t gateway) {
    char name[32];
    if (!interfaceName(name, sizeof name)) return -1;
    std::lock_guard<std::recursive_mutex> hold(g_stackLock);
    g_storedGateway = gateway;
    if (netcfgSetDefaultRoute(name, gateway, g_storedAddress) != 0) return -1;
    if (g_storedAddress != 0) netcfgAddLinkLocalRoute(name);
    return 0;
}

int ifConfigSetHostname(int, uint32_t address, const char*, const char* name) {
    std::lock_guard<std::recursive_mutex> hold(g_stackLock);
    setHostNameLocked(address, name);
    return 0;
}

// Hands a TCP setting to the stack through a socket ioctl on a temporary TCP socket.
static int pushTcpSetting(uint32_t command, uint32_t key) {
    uint32_t value = 0;
    if (dmGetUint32(key, &value, 0) < 0) return -1;
    const int fd = vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int rc = vx::ioctl(fd, int(command), reinterpret_cast<intptr_t>(&value));
    vx::close(fd);
    return rc;
}

int getMultTcpConnC(void) { return pushTcpSetting(vx::SIOCSSINGLEPRINTCONN, cKeyTcpMultTcpConn); }
int tcpMssPush(void) { return pushTcpSetting(vx::SIOCSTCPMSSPOLICY, cKeyTcpMss); }

int ifConfigSetIPv4Proto(int on) {
    dmSetUint32(cKeyBrTcpStackState, on ? 1 : 0, 0);
    if (!on) dmSetUint32(cKeyTcpConfiguredBy, TCP_METHOD_NONE, 0);
    return 0;
}

uint32_t changeToAuto(tmSession_t) {
    uint32_t first = 0, gateway = 0;
    if (dmGetUint32(cKeyTcpFirstConfig, &first, 0) < 0 || dmGetIpAddr(cKeyTcpGateway, &gateway, 0) < 0)
        return kTcpFailed;
    if (first == 0 && ifConfigSetDefaultGwy(0, gateway, 0) != 0) return kTcpInterfaceFailed;
    if (ifConfigSetIpAddr(0, 0, 0) != 0) return kTcpInterfaceFailed;
    return 0;
}

void tcpStackFollowHostName() {
    char name[33] = {};
    if (dmGetString(pellKeyTcpConfigSysName, name, sizeof name, 0) < 0) return;
    std::lock_guard<std::recursive_mutex> hold(g_stackLock);
    vx::sethostname(name, std::strlen(name));
}

void testAndSetHostName(tmSession_t s, uint32_t address, bool addressChanged) {
    char name[33] = {};
    tmGetValue(s, pellKeyTcpConfigSysName, name, sizeof name, 0, 0);
    const bool first = dmGetUint32D(cKeyTcpFirstConfig, 1, 0) != 0;
    std::lock_guard<std::recursive_mutex> hold(g_stackLock);
    if (std::strcmp(name, g_hostName) != 0 || addressChanged || first)
        setHostNameLocked(address, name);
}

void testAndSetGateWay(tmSession_t s, uint32_t address, uint32_t oldAddress) {
    statusClear(cKeyStatusWarningsIPv4, kWarnGateway, 0);
    uint32_t gateway = sesAddr(s, cKeyTcpGateway);
    const uint32_t mask = sesAddr(s, cKeyTcpSubnetMask);
    uint32_t disabled = 0;
    tmGetValue(s, cKeyTcpGwDisable, &disabled, 4, 0, 1);
    if (address != 0 && disabled == 0) {
        if (gateway == 0 || gateway == oldAddress) gateway = address;
        if (mask != 0 && (hostOrder(gateway) & hostOrder(mask)) != (hostOrder(address) & hostOrder(mask))) {
            statusWarnX(cKeyStatusWarningsIPv4, kWarnGateway, 0, dottedText(gateway).c_str());
            gateway = address;
        }
    } else {
        gateway = 0;
    }
    std::lock_guard<std::recursive_mutex> hold(g_stackLock);
    ifConfigSetDefaultGwy(0, g_storedGateway, gateway);
}

uint32_t doReconfig(tmSession_t s, int bootState) {
    const uint32_t configurator =
        manualConfiged(s->configurator()) ? TCP_METHOD_MANUAL : s->configurator();
    uint32_t method = TCP_METHOD_NONE;
    tmGetValue(s, cKeyTcpMethod, &method, 4, 0, 0);
    if (method == TCP_METHOD_MANUAL && configurator == TCP_METHOD_MANUAL)
        statusClearRange(cKeyStatusWarningsIPv4, 0x40, 0x68, 0);
    uint32_t current = 0, address = 0, mask = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &current, 0);
    if (!tmReadOk(tmGetValue(s, pellKeyTcpConfigIP, &address, 4, 0, 0))) {
        statusWarn(cKeyStatusWarningsIPv4, kWarnAddress, 0);
        return kTcpFailed;
    }
    if (!tmReadOk(tmGetValue(s, cKeyTcpSubnetMask, &mask, 4, 0, 0))) {
        statusWarn(cKeyStatusWarningsIPv4, kWarnMask, 0);
        return kTcpFailed;
    }
    const uint32_t asked = sesAddr(s, cKeyTcpGateway);
    uint32_t gateway = asked;
    tcpMgrIpAddrChangeBusinessRules(s, address, current, &mask, &gateway);
    tcpMgrStageInternal(s, cKeyTcpSubnetMask, &mask, 4, 0, false);
    // The gateway key shows what the route takes: a gateway that was the old address (the
    // old network on the link) names the new one, never a host that is gone.
    if (gateway != asked) tcpMgrStageInternal(s, cKeyTcpGateway, &gateway, 4, 0, false);
    if (ifConfigSetIpAddr(0, address, mask) != 0) {
        char line[64];
        std::snprintf(line, sizeof line, "tcpMgr: interface address not set, errno 0x%x",
                      unsigned(errno));
        tcpMgrLog(line);
    }
    testAndSetHostName(s, address, address != current);
    testAndSetGateWay(s, address, current);
    dmSetUint32(cKeyTcpConfiguredTick, uint32_t(tickGet()), 0);
    const uint32_t zero = 0;
    tcpMgrStageInternal(s, cKeyTcpReconfig, &zero, 4, 0, false);
    const bool coldPending = dmGetUint32D(cKeyTcpColdReset, 0, 0) != 0;
    dmSetUint32(cKeyTcpColdReset, 0, 0);
    if (!coldPending && address != 0) dmSetUint32(cKeyTcpFirstConfig, 0, 0);
    const uint32_t by = address != 0 ? method : TCP_METHOD_NONE;
    tcpMgrStageInternal(s, cKeyTcpConfiguredBy, &by, 4, 0, false);
    if (address != 0 && method == TCP_METHOD_MANUAL && bootState == 0) {
        const uint32_t one = 1;
        tcpMgrStageInternal(s, cKeyTcpStatelessDhcpv4, &one, 4, 0, false);
    }
    return 0;
}

}  // extern "C"
