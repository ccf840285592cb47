// What the stack's hooks call in the card: the ARP conflict report (warning 64 on the IPv4
// status key, the AutoIP restart, the log line), and the debug-console command "ipstack" that
// shows the switches and sets them through the private socket ioctls, as configuration code
// does, and tries the card's own sockets.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/attr_keys.h"
#include "netif/netif.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/mux/mux_hooks.h"
#include "stack/netcfg/ipv6_events.h"
#include "stack/sockets/dns_resolver.h"
#include "stack/sockets/sockets.h"

// Address acquisition restarts AutoIP when it is built.
extern "C" void autoIPDupDetected(void) __attribute__((weak));

namespace {

constexpr uint32_t kWarnDuplicateAddress = 64;
constexpr uint32_t kSetIpv4Status = vx::VX_SIOCSIPV4STATUS, kSetIpv6Status = vx::VX_SIOCSIPV6STATUS;

std::string macText(const uint8_t* m) {
    char t[18];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

void arpConflict(const uint8_t* senderMac, uint32_t address) {
    const std::string mac = macText(senderMac);
    statusWarnX(cKeyStatusWarningsIPv4, kWarnDuplicateAddress, 0, mac.c_str());
    if (muxAddressIsLinkLocal(address) && autoIPDupDetected) autoIPDupDetected();
    char ip[18];
    vx::inet_ntoa_b(vx::in_addr{address}, ip);
    kkprintf("duplicate IP address %s sent from ethernet address %s\n", ip, mac.c_str());
}

// The IPv6 configuration manager takes these when it is built; until then they are logged.
void ipv6AddressUpdate(const char* ifName, const char* address, int code, int prefixLength, int result) {
    kkprintf("ipv6: %s address %s/%d update %d (%d)\n", ifName, address, prefixLength, code, result);
}
void ipv6DadState(const char* ifName, const char* address, int prefixLength, int state) {
    kkprintf("ipv6: %s address %s/%d DAD state %d\n", ifName, address, prefixLength, state);
}
void ipv6MoFlags(const char* ifName, int flags) {
    kkprintf("ipv6: %s router advertisement M %d O %d\n", ifName, (flags & 0x80) ? 1 : 0, (flags & 0x40) ? 1 : 0);
}

// A private ioctl on a socket of its own, as the configuration code sends them.
int stackIoctl(uint32_t command, uint32_t value) {
    int s = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    if (s < 0) return -1;
    int rc = vx::socketIoctl(s, int(command), reinterpret_cast<intptr_t>(&value));
    vx::socketClose(s);
    return rc;
}

// One connect (tcp) or datagram (udp) from the card to ADDRESS PORT.
void tryPeer(const char* how, const char* address, int port) {
    const bool v6 = std::strchr(address, ':') != nullptr;
    vx::sockaddr_storage a{};
    int length = 0;
    if (v6) {
        auto* s6 = reinterpret_cast<vx::sockaddr_in6*>(&a);
        s6->sin6_len = sizeof *s6;
        s6->sin6_family = vx::AF_INET6;
        s6->sin6_port = vx::htons(uint16_t(port));
        if (vx::inet_pton(vx::AF_INET6, address, &s6->sin6_addr) != 1) return (void)kkprintf("ipstack: bad address\n");
        length = sizeof *s6;
    } else {
        auto* s4 = reinterpret_cast<vx::sockaddr_in*>(&a);
        s4->sin_len = sizeof *s4;
        s4->sin_family = vx::AF_INET;
        s4->sin_port = vx::htons(uint16_t(port));
        if (vx::inet_pton(vx::AF_INET, address, &s4->sin_addr) != 1) return (void)kkprintf("ipstack: bad address\n");
        length = sizeof *s4;
    }
    const bool tcp = std::strcmp(how, "tcp") == 0;
    int s = vx::socket(v6 ? vx::AF_INET6 : vx::AF_INET, tcp ? vx::SOCK_STREAM : vx::SOCK_DGRAM, 0);
    if (s < 0) return (void)kkprintf("ipstack: %s %s: no socket (errno %d)\n", how, address, errnoGet());
    auto* sa = reinterpret_cast<vx::sockaddr*>(&a);
    int rc = tcp ? vx::connect(s, sa, length) : int(vx::sendto(s, "x", 1, 0, sa, length));
    if (rc < 0) kkprintf("ipstack: %s %s: errno %d\n", how, address, errnoGet());
    else kkprintf("ipstack: %s %s: ok\n", how, address);
    vx::socketClose(s);
}

// A host-name lookup as the card's services make it, with what the resolver did so far.
void resolve(const char* name) {
    vx::addrinfo hints{};
    hints.ai_family = vx::AF_INET;
    hints.ai_socktype = vx::SOCK_STREAM;
    vx::addrinfo* list = nullptr;
    int rc = vx::getaddrinfo(name, nullptr, &hints, &list);
    char text[64] = "-";
    if (rc == 0 && list && list->ai_family == vx::AF_INET)
        vx::inet_ntoa_b(reinterpret_cast<vx::sockaddr_in*>(list->ai_addr)->sin_addr, text);
    if (list) vx::freeaddrinfo(list);
    uint32_t hits = 0, queries = 0;
    resolvCounts(&hits, &queries);
    kkprintf("ipstack: resolve %s: %s (error %d) cache hits %u queries %u\n", name, text, rc,
             unsigned(hits), unsigned(queries));
}

// ipstack [ipv4|ipv6 0|1] | ipstack tcp|udp ADDRESS PORT
int stackCommand(const char* args) {
    char word[16] = {}, arg[64] = {};
    int port = 0;
    const int n = std::sscanf(args, "%15s %63s %d", word, arg, &port);
    if (n >= 2 && (std::strcmp(word, "ipv4") == 0 || std::strcmp(word, "ipv6") == 0)) {
        const uint32_t c = word[3] == '4' ? kSetIpv4Status : kSetIpv6Status;
        const int rc = stackIoctl(c, uint32_t(std::strtoul(arg, nullptr, 0)));
        kkprintf(rc == 0 ? "ipstack: %s %s\n" : "ipstack: %s %s refused\n", word, arg);
        return rc;
    }
    if (n == 3 && std::strcmp(word, "suffix") == 0) {
        // ipstack suffix TEXT INDEX
        const int rc = resolverSuffixSet(uint32_t(port), arg);
        kkprintf(rc == 0 ? "ipstack: suffix %d %s set\n" : "ipstack: suffix %d %s refused\n", port, arg);
        return rc;
    }
    if (n >= 2 && std::strcmp(word, "order") == 0) {
        // The resolver's query order: 1 the host table before DNS.
        RESOLV_PARAMS p{};
        brantle_resolvParamsGet(&p);
        p.queryOrder = uint8_t(std::strtoul(arg, nullptr, 0));
        const int rc = brantle_resolvParamsSet(&p);
        kkprintf("ipstack: query order %u\n", unsigned(p.queryOrder));
        return rc;
    }
    if (n >= 2 && std::strcmp(word, "resolve") == 0) {
        resolve(arg);
        return 0;
    }
    if (n == 3 && (std::strcmp(word, "tcp") == 0 || std::strcmp(word, "udp") == 0)) {
        tryPeer(word, arg, port);
        return 0;
    }
#ifdef ZJ_MUX_HOOKS_SWITCH
    // ipstack hooks on|off: a measuring build's baseline without the MUX's frame hooks.
    if (n >= 2 && std::strcmp(word, "hooks") == 0) {
        muxHooksBypassSet(std::strcmp(arg, "off") == 0);
        kkprintf("ipstack: frame hooks %s\n", std::strcmp(arg, "off") == 0 ? "bypassed" : "on");
        return 0;
    }
#endif
    kkprintf("ipstack: ipv4 %u ipv6 %u tcp-mss %u mult-tcp-conn %u print-connections %u firewall %u\n",
             unsigned(ip4StatusZj.load()), unsigned(ip6StatusZj.load()), unsigned(zjTcpMssOpt.load()),
             unsigned(guMultTcpConn.load()), unsigned(stackPrintConnections()),
             unsigned(zjFirewallEnabled.load()));
    return 0;
}

}  // namespace

// The family the card prefers for its own connections.
extern "C" int inet_preferred_family(void) {
    return dmGetUint32D(pellKeyTcpConfigTCPIPv6State, 0, 0) != 0 ? vx::AF_INET6 : vx::AF_INET;
}

extern "C" int netHooksInstall(void) {
    muxHookArpConflictSet(arpConflict);
    stackIpv6EventsSet(ipv6AddressUpdate, ipv6DadState, ipv6MoFlags);
    return 0;
}

ZJ_CTOR(registerStackCommand) {
    dbgConsoleAddCommand("ipstack", "ipstack [ipv4|ipv6 0|1] | ipstack tcp|udp ADDRESS PORT | ipstack resolve NAME | ipstack order 0|1 | ipstack suffix TEXT INDEX: the stack's switches",
                         stackCommand);
}
