// Debug-console command "ipv4": shows the IPv4 configuration, or sets a manual address in a
// configuration session of its own, the way a user at the printer would.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/sockets/socket_api.h"
#include "config/keys/ipconfig_keys.h"

using namespace tcpmgr;
using vx::htonl;
using vx::inet_addr;

namespace {

constexpr int kMaxPrefix = 32;
constexpr int kApplyPolls = 80;   // tenths of a second: how long "ipv4 ADDRESS" waits
constexpr uint32_t kIpv4Up = 1;     // the IPv4 configuration state once an address is in use
constexpr uint32_t kNoAddress = 0xffffffffu;   // what inet_addr answers for bad text

uint32_t keyAddress(uint32_t key) {
    uint32_t a = 0;
    dmGetIpAddr(key, &a, 0);
    return a;
}

void show() {
    const uint32_t address = keyAddress(pellKeyTcpConfigIP);
    kkprintf("ipv4: method 0x%x state %u address %s mask %s gateway %s\n",
             unsigned(dmGetUint32D(cKeyTcpConfiguredBy, 0, 0)),
             unsigned(dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0)),
             dottedText(address).c_str(), dottedText(keyAddress(cKeyTcpSubnetMask)).c_str(),
             dottedText(keyAddress(cKeyTcpGateway)).c_str());
    // What the stack holds: the name its host table gives the address, the TCP settings.
    char name[256] = "-";
    if (address == 0 || hostGetByAddr(int(address), name) != 0) std::strcpy(name, "-");
    kkprintf("ipv4: stack name %s tcp-mss %u mult-tcp-conn %u\n", name,
             unsigned(stackTcpMssPolicy()), unsigned(stackSinglePrintConnection()));
}

// "A.B.C.D/N" into address and mask, network order.
bool parseAddress(const char* text, uint32_t* address, uint32_t* mask) {
    char host[16] = {};
    int prefix = -1, used = 0;
    if (sscanf(text, "%15[0-9.]/%d%n", host, &prefix, &used) != 2 || text[used] != 0)
        return false;
    if (prefix < 1 || prefix > kMaxPrefix) return false;
    *address = inet_addr(host);
    *mask = htonl(prefix == kMaxPrefix ? 0xffffffffu : ~(0xffffffffu >> prefix));
    return *address != kNoAddress && *address != 0;
}

int set(const char* addressText, const char* gatewayText) {
    uint32_t address = 0, mask = 0, gateway = 0;
    if (!parseAddress(addressText, &address, &mask)) {
        kkprintf("ipv4: bad address %s (A.B.C.D/PREFIX)\n", addressText);
        return -1;
    }
    if (gatewayText && (gateway = inet_addr(gatewayText)) == kNoAddress) {
        kkprintf("ipv4: bad gateway %s\n", gatewayText);
        return -1;
    }
    if (!tcpMgrServing()) {
        kkprintf("ipv4: the TCP/IP configuration manager is not running yet\n");
        return -1;
    }
    uint32_t status = 0;
    TmSessionOwner session(TM_CFG_USER | TM_MODE_READ_WRITE, &status);
    if (!session) {
        kkprintf("ipv4: no configuration session (status 0x%x)\n", unsigned(status));
        return -1;
    }
    uint32_t r = tmSetValue(session.get(), pellKeyTcpConfigIP, &address, 4, 0, 0);
    if (r == TM_OK) r = tmSetValue(session.get(), cKeyTcpSubnetMask, &mask, 4, 0, 0);
    if (r == TM_OK && gatewayText) r = tmSetValue(session.get(), cKeyTcpGateway, &gateway, 4, 0, 0);
    if (r != TM_OK) {
        kkprintf("ipv4: refused (0x%x)\n", unsigned(r));
        return -1;
    }
    r = session.commit(&status);
    if (r != TM_OK) {
        kkprintf("ipv4: commit refused (0x%x, status 0x%x)\n", unsigned(r), unsigned(status));
        return -1;
    }
    kkprintf("ipv4: committed\n");
    // The manager applies the change on its own task (a stop, the new address, a restart):
    // the answer comes once the interface holds the address and IPv4 is up on it again.
    for (int i = 0; i < kApplyPolls; ++i) {
        if (ifConfigStackIpAddr() == address && keyAddress(pellKeyTcpConfigIP) == address &&
            keyAddress(cKeyTcpSubnetMask) == mask &&
            dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) == kIpv4Up) {
            kkprintf("ipv4: applied, address %s mask %s\n", dottedText(address).c_str(),
                     dottedText(mask).c_str());
            return 0;
        }
        taskDelay(sysClkRateGet() / 10 > 0 ? sysClkRateGet() / 10 : 1);
    }
    kkprintf("ipv4: not applied yet after %d s (state %u, address %s)\n", kApplyPolls / 10,
             unsigned(dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0)),
             dottedText(ifConfigStackIpAddr()).c_str());
    return -1;
}

// An entry of the DNS suffix list in a user session (an empty name clears it).
int setSuffix(int index, const char* name) {
    uint32_t status = 0;
    TmSessionOwner session(TM_CFG_USER | TM_MODE_READ_WRITE, &status);
    if (!session) return kkprintf("ipv4: no configuration session (status 0x%x)\n", unsigned(status)), -1;
    uint8_t unicode[256] = {};
    const size_t n = strnlen(name, 127);
    for (size_t i = 0; i < n; ++i) unicode[2 * i + 1] = uint8_t(name[i]);
    uint32_t r = tmSetValue(session.get(), cKeyTcpDnsSuffixes, unicode, uint32_t(n * 2 + 2), uint32_t(index), 1);
    if (r == TM_OK) r = session.commit(&status);
    if (r != TM_OK) return kkprintf("ipv4: suffix refused (0x%x)\n", unsigned(r)), -1;
    kkprintf("ipv4: suffix committed\n");
    return 0;
}

// ipv4 [A.B.C.D/PREFIX [GATEWAY]] | ipv4 suffix INDEX [NAME]
int ipv4Command(const char* args) {
    char address[32] = {}, gateway[32] = {};
    int index = -1;
    char name[128] = {};
    if (sscanf(args, "suffix %d %127s", &index, name) >= 1) return setSuffix(index, name);
    const int n = sscanf(args, "%31s %31s", address, gateway);
    if (n < 1) {
        show();
        return 0;
    }
    return set(address, n == 2 ? gateway : nullptr);
}

constexpr unsigned kAutoConfig = 1, kManualConfig = 2;

// setIPAddress TYPE ADDRESS MASK, the numbers as the shell takes them (0x0a4d0063 for
// 10.77.0.99): 1 returns the card to automatic configuration, 2 sets a manual address.
int setIPAddressCommand(const char* args) {
    unsigned long words[3] = {0, 0, 0};
    char* p = const_cast<char*>(args);
    for (unsigned long& w : words) {
        while (*p == ' ' || *p == ',') ++p;
        w = std::strtoul(p, &p, 0);
    }
    const unsigned type = unsigned(words[0]);
    const uint32_t ip = uint32_t(words[1]), sm = uint32_t(words[2]);
    if (type != kAutoConfig && type != kManualConfig) {
        kkprintf("Invalid ConfigType=%x. Choose 1-Auto, 2-Manual\n", type);
        kkprintf("setIPAddress 1\n");
        kkprintf("setIPAddress 2, 0x0f0a0b01, 0xffffff00\n");
        return -1;
    }
    if (type == kManualConfig) kkprintf("setIPAddress ip=0x%08x  sm=0x%08x \n", unsigned(ip), unsigned(sm));
    uint32_t status = 0;
    TmSessionOwner session(TM_CFG_USER | TM_MODE_READ_WRITE, &status);
    if (!session) {
        kkprintf("Could not get a tmSession \n");
        return -1;
    }
    if (type == kAutoConfig) {
        uint32_t cold = 1;
        if (tmSetValue(session.get(), cKeyTcpColdReset, &cold, 4, 0, 0) != TM_OK) return -1;
    } else {
        uint32_t address = tcpmgr::networkOrder(ip), mask = tcpmgr::networkOrder(sm);
        if (tmSetValue(session.get(), pellKeyTcpConfigIP, &address, 4, 0, 0) != TM_OK) {
            kkprintf("Unable to set IP address 0x%08x \n", unsigned(ip));
            return -1;
        }
        if (tmSetValue(session.get(), cKeyTcpSubnetMask, &mask, 4, 0, 0) != TM_OK) {
            kkprintf("Unable to set subnet mask 0x%08x \n", unsigned(sm));
            return -1;
        }
        kkprintf("The IP address and subnet mask have been set \n");
    }
    kkprintf("setIPAddress: IP reconfig initiated...please wait\n");
    const uint32_t r = session.commit(&status);
    if (r != TM_OK) {
        kkprintf("setIPAddress: IP config tmCommit failed retVal=%x\n", unsigned(r));
        return -1;
    }
    return 0;
}

}  // namespace

ZJ_CTOR(registerTcpCommands) {
    dbgConsoleAddCommand("setIPAddress", "setIPAddress TYPE [ADDRESS MASK]: 1 automatic, 2 manual address",
                         setIPAddressCommand);
    dbgConsoleAddCommand("ipv4", "ipv4 [A.B.C.D/PREFIX [GATEWAY]] | ipv4 suffix INDEX [NAME]: show or set a manual address, a DNS suffix",
                         ipv4Command);
}
