// The stack's side of the IPv6 manager: the hooks that turn the stack's address, DAD and
// router events into 82-byte messages on the manager's local connection, and the operations
// that program the card's interface (addresses, IPv6 on and off, router advertisements).
#include <mutex>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "platform/ezj/ezj.h"
#include "dhcp/rtsol/rtsol.h"
#include "ipconfig/ipv6/tcp_ipv6.h"
#include "services/zk/zk.h"
#include "stack/netcfg/ipv6_events.h"
#include "stack/netcfg/netcfg.h"
#include "stack/netcfg/netcfg_ipv6.h"
#include "stack/sockets/sockets.h"

using namespace ipv6mgr;

namespace {

// Carries stack events to the IPv6 manager and applies address and switch settings to the LAN
// interface. An event enters through onUpdate, onDad or onFlags once ipv6HooksInstall has
// registered them, becomes a Message in a zj_ipv6_* hook and leaves through writeMessage. The
// connection is a pair of sockets in this process, opened by the first message if nobody opened it
// before, and the manager reads from the other end. In the opposite direction, programEntry and
// lanSwitch look up the LAN interface on each call and hand the work to netcfg.
constexpr uint32_t kNoConnection = 0x80000009u;
// As an address lifetime, all bits set means infinite.
constexpr uint32_t kForever = 0xffffffffu;

// Held while the socket pair is built or closed. It is not recursive, so code that holds it must
// not call open_ipv6_mgr_connection().
std::mutex g_connectionLock;
brantle_resource_t* g_reader = nullptr;   // the manager's end
brantle_resource_t* g_writer = nullptr;   // the hooks' end
std::mutex g_flagsLock;
int g_lastFlags = -1;                     // the M/O subtype last reported

// False when no LAN interface name was found, which shows as an empty string; callers then give up
// with -1.
bool lanName(char* name, unsigned size) {
    netcfgLanInterface(name, size);
    return name[0] != 0;
}

int writeMessage(const Message& m) {
    uint8_t bytes[kMessageBytes];
    encodeMessage(m, bytes);
    if (!g_writer && open_ipv6_mgr_connection() != 0) return -1;
    if (!g_writer) return int(kNoConnection);
    // The send does not wait: if the socket cannot take all 82 bytes at once, the result is -1 and
    // the message is not tried again here.
    return zkNetSend(g_writer, bytes, sizeof bytes, vx::MSG_DONTWAIT) == int(sizeof bytes) ? 0 : -1;
}

// Matches by prefix, so "lo" and "lo0" both count. The hooks answer 0 for these names, as if sent,
// and the manager hears nothing. A null name is not loopback.
bool loopback(const char* ifName) { return ifName && std::strncmp(ifName, "lo", 2) == 0; }

void copyName(Message& m, const char* ifName) {
    // strncpy adds no terminator when the name has 8 or more characters, so the ninth byte is set
    // by hand; longer names are cut to 8.
    std::strncpy(m.ifName, ifName ? ifName : "", 8);
    m.ifName[8] = 0;
}

bool parse(const char* text, uint8_t* address) {
    return text && vx::inet_pton(vx::AF_INET6, text, address) == 1;
}

// The stack's events, as the stack hands them out.
void onUpdate(const char* ifName, const char* address, int code, int prefix, int result) {
    kkprintf("ipv6: %s address %s/%d update %d (%d)\n", ifName, address, prefix, code, result);
    // The stack's last value, called result here, travels in the message's lifetime field.
    zj_ipv6_address_update(ifName, address, code, prefix, result);
}
void onDad(const char* ifName, const char* address, int prefix, int state) {
    kkprintf("ipv6: %s address %s/%d DAD state %d\n", ifName, address, prefix, state);
    zj_ipv6_dad_state(ifName, address, prefix, state);
}
void onFlags(const char* ifName, int flags) {
    kkprintf("ipv6: %s router advertisement M %d O %d\n", ifName, (flags & 0x80) ? 1 : 0,
             (flags & 0x40) ? 1 : 0);
    // M is bit 0x80 and O is bit 0x40 of the advertisement's flags: 0xC0 gives 1 and 1, 0x40 gives
    // 0 and 1.
    zj_ipv6_mo_flag_status(ifName, (flags & 0x80) ? 1 : 0, (flags & 0x40) ? 1 : 0);
}

int programEntry(const Entry* e, bool add, uint32_t valid, uint32_t preferred) {
    char name[32];
    if (!e || !lanName(name, sizeof name)) return -1;
    // An entry with prefix 0 is programmed as /64. Removal takes the same path with add 0, so an
    // address stored without a prefix is purged with the same 64 it was added with.
    return netcfgIpv6Address(name, e->address, e->prefix ? e->prefix : 64, add ? 1 : 0, valid,
                             preferred);
}

int lanSwitch(const char* setting, int value) {
    char name[32];
    if (!lanName(name, sizeof name)) return -1;
    return netcfgIpv6Switch(name, setting, value);
}

}  // namespace

extern "C" {

int open_ipv6_mgr_connection(void) {
    std::lock_guard<std::mutex> hold(g_connectionLock);
    if (g_reader && g_writer) return 0;
    brantle_resource_t *listener = nullptr, *client = nullptr, *accepted = nullptr;
    // The port stays 0, so the system picks a free one. zkNetGetSockName then writes the chosen
    // port into a, and the client connects to that.
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_addr.s_addr = vx::htonl(0x7f000001u);
    int length = sizeof a;
    // One thread can do both ends because the listen queue completes the connect before accept is
    // called. The chain stops at the first failure, and ok then skips the accept.
    bool ok = zkNetSocket(vx::AF_INET, vx::SOCK_STREAM, 0, &listener) == ZK_ST_OK &&
              zkNetBind(listener, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) == ZK_ST_OK &&
              zkNetListen(listener, 1) == ZK_ST_OK &&
              zkNetGetSockName(listener, reinterpret_cast<vx::sockaddr*>(&a), &length) == ZK_ST_OK &&
              zkNetSocket(vx::AF_INET, vx::SOCK_STREAM, 0, &client) == ZK_ST_OK &&
              zkNetConnect(client, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) == ZK_ST_OK;
    if (ok) {
        // length is both input and output, so it is reset to the full size before the accept.
        length = sizeof a;
        ok = zkNetAccept(listener, &accepted, reinterpret_cast<vx::sockaddr*>(&a), &length) == ZK_ST_OK;
    }
    // The listener has done its work either way; closing it leaves the accepted connection open.
    if (listener) zkNetClose(listener);
    if (!ok) {
        if (client) zkNetClose(client);
        return -1;
    }
    // Set only now, since a connect on a non-blocking socket could return before the connection
    // stands.
    zkNetSetNonBlocking(client, 1);
    zkNetSetNonBlocking(accepted, 1);
    // The globals are assigned last, so a failed attempt leaves them as they were and a later
    // message can try again.
    g_reader = accepted;
    g_writer = client;
    return 0;
}

void close_ipv6_mgr_connection(void) {
    std::lock_guard<std::mutex> hold(g_connectionLock);
    if (g_reader) zkNetClose(g_reader);
    if (g_writer) zkNetClose(g_writer);
    // Clearing both ends makes the next message open a new pair.
    g_reader = g_writer = nullptr;
}

void* get_ipv6_mgr_s_socket(void) { return g_reader; }
void* get_ipv6_mgr_c_socket(void) { return g_writer; }

int zj_ipv6_rs_finished(const char* ifName) {
    if (loopback(ifName)) return 0;
    Message m{};
    m.type = 0;
    // Subtype 0 marks the end of solicitation; the flag reports share type 0 but use subtypes 1 to
    // 3.
    m.subtype = 0;
    copyName(m, ifName);
    return writeMessage(m);
}

int zj_ipv6_mo_flag_status(const char* ifName, int mFlag, int oFlag) {
    if (loopback(ifName)) return 0;
    // M outranks O: M 1 with O 1 gives 2, O alone gives 3, neither gives 1.
    const int subtype = mFlag ? 2 : oFlag ? 3 : 1;
    {
        // Routers repeat their advertisements; the manager hears of a change of the flags.
        std::lock_guard<std::mutex> hold(g_flagsLock);
        if (subtype == g_lastFlags) return 0;
        g_lastFlags = subtype;
    }
    Message m{};
    m.type = 0;
    m.subtype = uint8_t(subtype);
    copyName(m, ifName);
    return writeMessage(m);
}

int zj_ipv6_address_update(const char* ifName, const char* address, int event, int prefix, int lifetime) {
    if (loopback(ifName)) return 0;
    Message m{};
    m.type = 2;
    m.subtype = uint8_t(event);
    // Null or malformed address text ends here with -1, before anything is sent.
    if (!parse(address, m.address)) return -1;
    m.prefix = uint16_t(prefix);
    m.lifetime = lifetime;
    copyName(m, ifName);
    return writeMessage(m);
}

int zj_ipv6_dad_state(const char* ifName, const char* address, int prefix, int state) {
    if (loopback(ifName)) return 0;
    Message m{};
    m.type = 1;
    m.subtype = uint8_t(state);
    if (!parse(address, m.address)) return -1;
    m.prefix = uint16_t(prefix);
    copyName(m, ifName);
    return writeMessage(m);
}

// Infinite lifetimes, which the DHCPv6 glue relies on while DAD runs; it programs the leased ones
// afterwards through the call below.
int ipv6_stack_program_address(const Entry* e) { return programEntry(e, true, kForever, kForever); }
int ipv6_stack_program_lifetimes(const Entry* e, uint32_t valid, uint32_t preferred) {
    return programEntry(e, true, valid, preferred);
}
int ipv6_stack_purge_address(const Entry* e) { return programEntry(e, false, 0, 0); }

int ipv6_accept_rtadv(int on) {
    // The stack forms stateless addresses from the advertisements it accepts.
    const int a = lanSwitch("accept_ra", on ? 1 : 0);
    // Evaluated even when the first switch failed, so both are attempted before the results are
    // combined.
    const int b = lanSwitch("autoconf", on ? 1 : 0);
    return a == 0 && b == 0 ? 0 : -1;
}

int zj_ipv6_up(void) {
    // The router-solicitation client solicits, not the kernel; DAD stays the stack's.
    lanSwitch("router_solicitations", 0);
    // Both settings come before IPv6 is enabled, since enabling it starts address setup, which
    // would otherwise run with the old values. Their results are ignored; the last switch alone
    // decides the return value.
    lanSwitch("accept_dad", 1);
    return lanSwitch("disable_ipv6", 0);
}

int zj_ipv6_down(void) {
    {
        std::lock_guard<std::mutex> hold(g_flagsLock);
        // -1 matches no subtype, so the first advertisement after IPv6 comes back is reported even
        // if its flags are unchanged.
        g_lastFlags = -1;
    }
    return lanSwitch("disable_ipv6", 1);
}

int brantle_configure_link_local_address(void) {
    char name[32];
    if (!lanName(name, sizeof name)) return -1;
    const int rc = zj_ipv6_up();
    // A link-local address that passed DAD before the manager switched IPv6 on is reported
    // as the stack reports a fresh one; the others report themselves when DAD ends.
    uint8_t ll[16];
    if (netcfgIpv6LinkLocal(name, ll) == 1) {
        char text[vx::INET6_ADDRSTRLEN] = {};
        vx::inet_ntop(vx::AF_INET6, ll, text, sizeof text);
        // Goes through the same hook as a live event, which is why the address is turned into text
        // first. The return value below is that of zj_ipv6_up() and does not show whether this
        // message was sent.
        zj_ipv6_dad_state(name, text, 64, 5);
    }
    return rc;
}

int ifConfigSetIPv6Proto(int on) {
    // The requested state is recorded before the switch is tried, so the key holds the request
    // even when the return value reports a failure.
    dmSetUint32(cKeyBrIPv6StackState, on ? 1 : 0, 0);
    return on ? brantle_configure_link_local_address() : zj_ipv6_down();
}

int tcpGetFpDev(char* name, unsigned size) {
    if (!name || size == 0) return -1;
    return lanName(name, size) ? 0 : -1;
}

// Until this has run, stack events do not reach the hooks above.
void ipv6HooksInstall(void) { stackIpv6EventsSet(onUpdate, onDad, onFlags); }

int brantle_start_rtsol(void) {
    char name[32] = {};
    if (tcpGetFpDev(name, sizeof name) != 0) return -1;
    // Registered before the start, so that a client that finishes quickly still finds the hook.
    rtsolSetFinished(zj_ipv6_rs_finished);
    return rtsolStart(name);
}

int brantle_stop_rtsol(void) { return rtsolStop(); }

}  // extern "C"
