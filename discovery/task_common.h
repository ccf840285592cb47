// What the discovery tasks (SLP, WINS) share: their timers, which run at the card's time
// scale, the start of a task that is made once for the card's whole run, their registration
// with the TCP/IP manager's state protocol, and their UDP socket.
#pragma once

#include <cstdint>
#include <new>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "platform/ezj/ezj.h"
#include "services/zk/zk.h"
#include "stack/sockets/sockets.h"

namespace discovery {

// The wait of MS milliseconds at the card's time scale: at least a millisecond, at most what a
// timer holds.
inline zkTimeout_t scaledTimeout(uint64_t ms) {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    uint64_t scaled = ms / scale;
    if (scaled == 0) scaled = 1;
    if (scaled / 1000 > 0xFFFFFFFFu) scaled = uint64_t(0xFFFFFFFFu) * 1000;
    return zkTimeout_t{uint32_t(scaled / 1000), uint32_t(scaled % 1000) * 1000};
}

inline void arm(brantle_resource_t* timer, uint64_t ms) {
    const zkTimeout_t t = scaledTimeout(ms);
    zkTimerSet(timer, &t);
}

// True once for a timer that fired since the handle's last wait (the timer is cleared).
inline bool expired(zkHandle_t* handle, brantle_resource_t* timer) {
    return timer && zkHandleQueryResource(handle, timer, ZK_MODE_READ) && zkTimerClear(timer) == ZK_ST_OK;
}

// Starts the task NAME with a state of its own, once: a second call finds it made. 0, or -1
// when the state or the task could not be made.
template <class State>
int startTaskOnce(const char* name, int priority, int stack, void (*body)(void*)) {
    static State* state = nullptr;
    if (state) return 0;
    state = new (std::nothrow) State;
    if (!state) return -1;
    int id = 0;
    return zkOSThreadCreate(&id, name, priority, stack, body, state) == ZK_ST_OK ? 0 : -1;
}

// The task's place in the IPv4 state protocol under its identifier ID (0x900, 0x600...):
// registered while it uses the network, and each state change acknowledged.
inline void registerForState(uint32_t id) { dmSetUint32(cKeyTcpAppRegistration, id | 1, 0); }
inline void leaveState(uint32_t id) { dmSetUint32(cKeyTcpAppRegistration, id, 0); }
inline void acknowledgeState(uint32_t id, uint32_t state) {
    dmSetUint32(cKeyTcpAppAck, state == 1 ? (id | 1) : id, 0);
}

// The log module's self-test of a task that has none.
inline int noModuleTest(void) { return 0; }

// Binds SOCKET to PORT on every IPv4 address of the card.
inline bool bindUdpPort(brantle_resource_t* socket, uint16_t port) {
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_port = vx::htons(port);
    return zkNetBind(socket, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) == ZK_ST_OK;
}

// The header that reads one datagram into IOV with its sender in FROM (and its ancillary data
// in CONTROL, when given).
inline vx::msghdr datagramHeader(vx::sockaddr_in* from, vx::iovec* iov, void* control = nullptr,
                                 size_t controlBytes = 0) {
    vx::msghdr m{};
    m.msg_name = from;
    m.msg_namelen = sizeof *from;
    m.msg_iov = iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = controlBytes;
    return m;
}

}  // namespace discovery
