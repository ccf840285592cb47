// The socket-layer hooks of the card's stack: the family check of connects and sends, the
// single-print-connection rule on print sockets, and the private socket ioctls that set the
// stack's switches and reach its interfaces.
#include "stack/sockets/socket_api.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "stack/mux/mux.h"
#include "stack/mux/mux_hooks.h"
#include "stack/netcfg/netcfg.h"
#include "stack/sockets/socket_ioctls.h"
#include "stack/sockets/socket_numbers.h"
#include "stack/sockets/socket_table.h"

namespace stack {
namespace {

constexpr int kVxAfInet = 2, kVxAfInet6 = 28;
constexpr int kEafnosupport = kVxEafnosupport;
constexpr int kNoSuchInterface = 5;   // the flags ioctl's answer for an unknown name
constexpr int kNameBytes = 16;
constexpr int kInterfaceRecordBytes = 276;
// Linux refuses a connection once more than the backlog are waiting: six lets seven wait, and
// the seventh waiting connection refuses the next.
constexpr int kPrintWaitingBacklog = 6;

constexpr uint32_t kSetIpv4Status = vx::VX_SIOCSIPV4STATUS, kSetIpv6Status = vx::VX_SIOCSIPV6STATUS,
                   kGetInterfaceRecord = vx::VX_SIOCGIFRECORD, kOrInterfaceFlags = vx::VX_SIOCORIFFLAGS;

// The stack's interface-flag numbering and Linux's: the low ten bits agree, multicast does not.
constexpr uint32_t kStackFlagsAsLinux = 0x3FF, kStackMulticast = 0x8000;

// Accepted print connections by descriptor, with the listener each came from; listeners
// paused while the single-connection rule holds one open.
std::mutex g_printMutex;
std::unordered_map<int, int> g_printClients;
std::unordered_map<int, bool> g_pausedListeners;
uint32_t g_openPrintConnections = 0;   // guTcpPrintConn

void resumeListener(int listener) {
    auto it = g_pausedListeners.find(listener);
    if (it == g_pausedListeners.end()) return;
    g_pausedListeners.erase(it);
    ::listen(listener, printBacklog());
}

// A print listener that is not paused takes the limit of the rule now in force.
void relistenPrintSocket(int fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    if (g_pausedListeners.count(fd) || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
        !listening)
        return;
    ::listen(fd, printBacklog());
}

// The interface record of the private ioctl: what the stack knows of one interface.
struct InterfaceRecord {
    char name[kNameBytes];
    uint32_t index;
    uint32_t flags;   // the stack's numbering
    uint32_t mtu;
    uint32_t metric;
    uint8_t hwLength;
    uint8_t hwAddress[7];
    uint32_t address, netmask, broadcast;   // network order
    uint64_t inOctets, inPackets, inErrors, inDrops, outOctets, outPackets, outErrors, outDrops;
};
static_assert(sizeof(InterfaceRecord) <= kInterfaceRecordBytes, "the record fits its 276 bytes");

struct NamedBuffer {
    const char* name;
    void* buffer;
};
struct NamedFlags {
    const char* name;
    uint32_t flags;
};

bool fillInterfaceRecord(const char* name, uint8_t* out) {
    InterfaceRecord r{};
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    bool known = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (known) {
        std::strncpy(r.name, name, kNameBytes - 1);
        uint32_t f = uint32_t(uint16_t(ifr.ifr_flags));
        r.flags = (f & kStackFlagsAsLinux) | ((f & IFF_MULTICAST) ? kStackMulticast : 0);
        r.index = if_nametoindex(name);
        if (::ioctl(s, SIOCGIFMTU, &ifr) == 0) r.mtu = uint32_t(ifr.ifr_mtu);
        if (::ioctl(s, SIOCGIFHWADDR, &ifr) == 0) {
            r.hwLength = ETHER_ADDR_LEN;
            std::memcpy(r.hwAddress, ifr.ifr_hwaddr.sa_data, ETHER_ADDR_LEN);
        }
        auto v4 = [&](unsigned long request, uint32_t* into) {
            if (::ioctl(s, request, &ifr) == 0)
                *into = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr;
        };
        v4(SIOCGIFADDR, &r.address);
        v4(SIOCGIFNETMASK, &r.netmask);
        v4(SIOCGIFBRDADDR, &r.broadcast);
    }
    ::close(s);
    if (!known) return false;
    std::memset(out, 0, kInterfaceRecordBytes);
    std::memcpy(out, &r, sizeof r);
    return true;
}

int orInterfaceFlags(const char* name, uint32_t stackFlags) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    int rc = kNoSuchInterface;
    if (::ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        uint32_t add = (stackFlags & kStackFlagsAsLinux) | ((stackFlags & kStackMulticast) ? IFF_MULTICAST : 0);
        ifr.ifr_flags = short(uint16_t(ifr.ifr_flags) | add);
        rc = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0 ? 0 : -1;
    }
    ::close(s);
    return rc;
}

}  // namespace

bool stackSwitchIoctl(int command, intptr_t argument, int* result) {
    const uint32_t c = uint32_t(command);
    if (c != kSetIpv4Status && c != kSetIpv6Status && c != kGetInterfaceRecord && c != kOrInterfaceFlags)
        return false;
    *result = -1;
    if (!argument) return true;
    if (c == kSetIpv4Status || c == kSetIpv6Status) {
        const uint32_t v = *reinterpret_cast<const uint32_t*>(argument);
        if (v > 1) return true;   // the switch stays as it was
        (c == kSetIpv4Status ? ip4StatusZj : ip6StatusZj).store(uint16_t(v));
        *result = 0;
        return true;
    }
    if (c == kGetInterfaceRecord) {
        auto* r = reinterpret_cast<const NamedBuffer*>(argument);
        // An unknown name copies nothing.
        if (r->name && r->buffer) fillInterfaceRecord(r->name, static_cast<uint8_t*>(r->buffer));
        *result = 0;
        return true;
    }
    auto* r = reinterpret_cast<const NamedFlags*>(argument);
    *result = r->name ? orInterfaceFlags(r->name, r->flags) : kNoSuchInterface;
    return true;
}

// The single-print-connection rule, at accept: true when the listener is paused (nothing to
// accept until its print connection closes).
bool printListenerPaused(int listener) {
    std::lock_guard<std::mutex> lk(g_printMutex);
    return g_pausedListeners.count(listener) != 0;
}

// A connection was accepted from listener. While the rule holds, the listener stops listening
// until the connection closes: further clients are refused by the kernel (a reset), as are
// those waiting in its queue now.
void printAccepted(int listener, int client) {
    if (!printMark(listener) || guMultTcpConn.load() != 1) return;
    std::lock_guard<std::mutex> lk(g_printMutex);
    g_printClients[client] = listener;
    ++g_openPrintConnections;
    if (!g_pausedListeners.count(listener) && ::shutdown(listener, SHUT_RD) == 0)
        g_pausedListeners[listener] = true;
}

// Before a socket closes: a print connection gives its place back; a closing listener is
// forgotten.
void printClosing(int fd) {
    std::lock_guard<std::mutex> lk(g_printMutex);
    auto it = g_printClients.find(fd);
    if (it != g_printClients.end()) {
        int listener = it->second;
        g_printClients.erase(it);
        if (g_openPrintConnections > 0) --g_openPrintConnections;
        bool others = false;
        for (auto& c : g_printClients) others = others || c.second == listener;
        if (!others) resumeListener(listener);
    }
    g_pausedListeners.erase(fd);
    for (auto c = g_printClients.begin(); c != g_printClients.end();)
        c = c->second == fd ? g_printClients.erase(c) : std::next(c);
}

int printBacklog() { return guMultTcpConn.load() == 1 ? SOMAXCONN : kPrintWaitingBacklog; }

// The rule switched: print listeners take its queue limit, and when it is off, paused
// listeners listen again at once.
void printRuleChanged() {
    std::lock_guard<std::mutex> lk(g_printMutex);
    if (guMultTcpConn.load() != 1)
        while (!g_pausedListeners.empty()) resumeListener(g_pausedListeners.begin()->first);
    forEachPrintSocket(relistenPrintSocket);
}

}  // namespace stack

extern "C" {

uint32_t stackPrintConnections(void) {
    std::lock_guard<std::mutex> lk(stack::g_printMutex);
    return stack::g_openPrintConnections;
}

bool stackListenerPaused(int fd) { return stack::printListenerPaused(fd); }

int zj_check_stack_state(int fd, const vx::sockaddr* address) {
    using namespace stack;
    if (ip4StatusZj.load(std::memory_order_relaxed) && ip6StatusZj.load(std::memory_order_relaxed))
        return 0;
    ::sockaddr_storage local{}, foreign{};
    ::socklen_t ll = sizeof local, fl = sizeof foreign;
    if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&local), &ll) != 0) return 0;
    int family = familyFromLinux(local.ss_family);
    if (family != kVxAfInet) return zjStackStateCheck(family, 0, 0, 0, 0);
    uint32_t l = reinterpret_cast<sockaddr_in*>(&local)->sin_addr.s_addr, f = 0;
    if (::getpeername(fd, reinterpret_cast<::sockaddr*>(&foreign), &fl) == 0)
        f = reinterpret_cast<sockaddr_in*>(&foreign)->sin_addr.s_addr;
    uint32_t given = 0;
    if (address && address->sa_family == kVxAfInet)
        given = reinterpret_cast<const vx::sockaddr_in*>(address)->sin_addr.s_addr;
    // An unbound socket's local address is no address.
    return zjStackStateCheck(family, l, l ? f : 0, given, address != nullptr);
}

}  // extern "C"

namespace stack {
// The family check of a socket operation: 0 to go on, else -1 with EAFNOSUPPORT.
int stackStateGate(int fd, const vx::sockaddr* address) {
    return zj_check_stack_state(fd, address) == kEafnosupport ? failWith(kEafnosupport) : 0;
}
}  // namespace stack
