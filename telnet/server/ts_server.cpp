// The telnet server's transport: the listener "pellTD" on port 23 (IPv4, and IPv6 while the
// card has it), and per connection the input task "pellTIn" (telnet protocol, option
// negotiation), the output task "pellTOut" and the session task "pellTelnet".
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/telnet_keys.h"
#include "config/tm/tm.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "telnet/server/ts_private.h"
#include "telnet/telnet.h"

namespace telnet {

Connection g_conn;
cIOBuffer g_input, g_output;
// Not recursive: tsClose() and tsClose2() expect it held, while tsTaskEnded() takes it itself and
// must be called after it is released.
std::mutex g_exitLock;

namespace {

constexpr int kPriority = 70;
constexpr int kStack = 14336;
constexpr int kPort = 23;
constexpr uint32_t kRegistered = 0x501, kDeregistered = 0x500;
constexpr uint32_t kConfigManager = 1;
constexpr uint32_t kNotAccepted = 0x80000008u;
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                  AYT = 246, EC = 247;
constexpr uint8_t OPT_ECHO = 1, OPT_SGA = 3;
constexpr int kReceive = 255;

uint32_t g_enable = 1;
bool g_registered = false;
bool g_initialised = false;

// An unreadable switch counts as on, so trouble reading the configuration does not take the
// service down.
uint32_t keyOr1(uint32_t key, const char* name) {
    uint32_t v = 1;
    if (dmGetUint32(key, &v, 0) < 0) {
        kkprintf("telnet: %s unreadable, taken as 1\n", name);
        v = 1;
    }
    return v;
}

int validateEnable(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    if (v <= 1) return 0;
    errno = S_dm_BAD_VALUE;
    return -1;
}

uint32_t tsValidate(tmSession_t, tmSessionObject_t* object) {
    // A request without a value is checked as 0 and so passes.
    uint32_t v = 0;
    if (object->value) std::memcpy(&v, object->value, sizeof v);
    return v <= 1 ? 0 : kNotAccepted;
}

void zkDelayMs(uint32_t ms) {
    // Splits into seconds and microseconds: 500 ms gives 0 and 500000, 1500 ms gives 1 and 500000.
    zkTimeout_t t{ms / 1000, (ms % 1000) * 1000};
    zkOSThreadDelay(&t);
}

// ---- option negotiation ----

void answer(uint8_t verb, uint8_t option) {
    const uint8_t bytes[3] = {IAC, verb, option};
    tsSendRaw(bytes, 3);
}

// Only ECHO and SGA have an entry. The pointer leads into the shared state, so the caller changes
// the connection's option directly.
uint8_t* findOption(uint8_t option) {
    for (auto& o : g_conn.options)
        if (o[0] == option) return o;
    return nullptr;
}

// A request that confirms the current state gets no answer (the loop guard); for an unknown
// option WONT and DONT are not answered either, since its state is already off and two peers
// that acknowledge a mode in force would loop.
void tsHandleRequest(uint8_t verb, uint8_t option) {
    uint8_t* o = findOption(option);
    if (!o) {
        if (verb == WILL) answer(DONT, option);
        else if (verb == DO) answer(WONT, option);
        return;
    }
    // Index 2 is the client's side, changed by WILL and WONT; index 1 is this side, changed by DO
    // and DONT. After the opening offer, DO ECHO finds a 1 and gets no answer, while DONT ECHO
    // sets 0, answers WONT, and the editor stops echoing from its next line.
    switch (verb) {
    case WILL: if (!o[2]) { o[2] = 1; answer(DO, option); } break;
    case WONT: if (o[2]) { o[2] = 0; answer(DONT, option); } break;
    case DO: if (!o[1]) { o[1] = 1; answer(WILL, option); } break;
    case DONT: if (o[1]) { o[1] = 0; answer(WONT, option); } break;
    default: break;
    }
}

// The scanner of the received bytes keeps its place across receives: a command may be split.
struct Scanner {
    enum State { DATA, CR, COMMAND, OPTION, SUB, SUB_IAC } state = DATA;
    uint8_t verb = 0;

    // Waits when the input ring is full, which also holds up the input task's next receive until
    // the line editor catches up.
    void queue(uint8_t b) { g_input.queueData(&b, 1); }

    void scan(const uint8_t* p, int n) {
        for (int i = 0; i < n; ++i) {
            const uint8_t b = p[i];
            switch (state) {
            case DATA:
                if (b == IAC) state = COMMAND;
                else if (b == '\r') { queue(b); state = CR; }
                else queue(b);
                break;
            // A carriage return was queued on arrival, so the line feed or NUL that may follow is
            // swallowed and Enter gives the editor one line end, not two. Other bytes are data in
            // their own right.
            case CR:
                state = DATA;
                if (b == IAC) state = COMMAND;
                else if (b != '\n' && b != 0) queue(b);
                break;
            case COMMAND:
                // Set first, so that a command without a branch below, a doubled IAC among them,
                // is dropped and scanning goes on with data.
                state = DATA;
                if (b == AYT) {
                    static const char kYes[] = "\r\n[yes]\r\n";
                    tsSendRaw(kYes, int(sizeof kYes - 1));
                } else if (b == EC) {
                    queue(EC);
                } else if (b == SB) {
                    state = SUB;
                } else if (b >= WILL && b <= DONT) {
                    verb = b;
                    state = OPTION;
                }
                break;
            case OPTION:
                state = DATA;
                tsHandleRequest(verb, b);
                break;
            case SUB: if (b == IAC) state = SUB_IAC; break;
            // Subnegotiation content is discarded. Only IAC directly followed by SE ends it; IAC
            // with another byte returns to skipping.
            case SUB_IAC: state = b == SE ? DATA : SUB; break;
            }
        }
    }
};

void tsInTask() {
    Scanner scanner;
    uint8_t buffer[kReceive];
    while (g_conn.active && !g_conn.closing) {
        // Blocks without a limit of its own; the shut-down of the socket in the close paths is
        // what brings it back.
        const int n = zkNetRecv(g_conn.socket, buffer, kReceive, 0);
        if (n <= 0) break;
        scanner.scan(buffer, n);
    }
    {
        std::lock_guard<std::mutex> hold(g_exitLock);
        // Whichever task finds the end first closes; the flag is tested under the lock so that the
        // others skip it. The inner block releases the lock before tsTaskEnded() takes it again.
        if (!g_conn.closing) tsClose();
    }
    tsTaskEnded();
}

// Waits until the client can take more output; false when it took nothing for the user
// time-out (a client that stops reading must not hold the one session), 0 waiting without end.
bool clientWritable() {
    const uint32_t seconds = dmGetUint32D(cKeyTcpUserTimeout, 90, 0);
    const int fd = g_conn.socket ? g_conn.socket->fd : -1;
    if (fd < 0) return false;
    vx::fd_set writable;
    vx::fdZero(&writable);
    vx::fdSet(fd, &writable);
    vx::timeval wait{long(seconds), 0};
    // Only a positive count is a yes: a time-out and a failed select both end the output task. The
    // null time-out for 0 seconds is the endless wait.
    return zkSelect(fd + 1, nullptr, &writable, nullptr, seconds ? &wait : nullptr) > 0;
}

void tsOutTask() {
    uint8_t buffer[282];
    while (g_conn.active) {
        // The 100 ms limit makes the loop look at active again even when the session prints
        // nothing.
        const int n = g_output.dequeueData(buffer, sizeof buffer, 100, 0);
        // Once a close has begun, bytes are still taken but no longer sent, so a session task
        // waiting on a full output ring can move on.
        if (n > 0 && g_conn.active && !g_conn.closing) {
            int at = 0;
            while (at < n) {
                if (!clientWritable()) {
                    kkprintf("telnet: the client took no output for the user time-out; session closed\n");
                    break;
                }
                // Never blocks: what does not fit waits for the next writable wait.
                const int sent = zkNetSend(g_conn.socket, buffer + at, n - at, vx::MSG_DONTWAIT);
                // Writable does not promise room for the whole rest. A partial send moves at
                // forward, and a refused one goes back to waiting with nothing lost.
                if (sent == ZK_ST_WOULD_BLOCK) continue;
                if (sent <= 0) break;
                at += sent;
            }
            // An incomplete block means that the client stalled or the send failed, so the task
            // leaves the loop and closes the session.
            if (at < n) break;
        }
    }
    {
        std::lock_guard<std::mutex> hold(g_exitLock);
        if (!g_conn.closing) tsClose();
    }
    tsTaskEnded();
}

void setLinger() {
    // The exchange reads and clears the request in one step, so it applies to this close alone.
    // Linger 0 drops the connection at once; otherwise the close gets one second.
    const bool abortive = g_conn.reconfigure.exchange(false);
    zkNetSetLinger(g_conn.socket, 1, abortive ? 0 : 1);
}

bool spawn(const char* name, void (*body)()) {
    // Counted before the thread exists, since a new task could otherwise end and lower the count
    // before it had been raised.
    ++g_conn.tasks;
    int id = 0;
    if (zkOSThreadCreate(&id, name, kPriority, kStack, [](void* b) { reinterpret_cast<void (*)()>(b)(); },
                         reinterpret_cast<void*>(body)) == ZK_ST_OK)
        return true;
    kkprintf("error spawning %s\n", name);
    // Clearing active tells tasks started earlier to end. The count is taken back here because no
    // task exists to do it in tsTaskEnded().
    g_conn.active = false;
    --g_conn.tasks;
    return false;
}

// ---- the listener ----

class Listener {
public:
    void main();

private:
    bool wanted(bool v6) const;
    void follow(uint32_t eventKey, uint32_t value);
    void open(brantle_resource_t** listener, int family);
    void accept(brantle_resource_t* listener);
    void registration();

    brantle_resource_t* v4_ = nullptr;
    brantle_resource_t* v6_ = nullptr;
};

bool Listener::wanted(bool v6) const {
    const uint32_t enable = keyOr1(pellKeyTelnetCtrl, "pellKeyTelnetCtrl");
    const uint32_t stack = keyOr1(cKeyBrTCPState, "pellKeySysTcpState");
    // The telnet switch and the TCP stack switch rule both families; only after them does the
    // family's own state count.
    if (!enable || !stack) return false;
    if (v6) {
        // The IPv6 manager's state when it keeps one, else the card's IPv6 switch.
        uint32_t state = 0;
        if (dmGetUint32(pellKeyTcpConfigTCPIPv6State, &state, 0) >= 0) return state != 0;
        return dmGetUint32D(cKeyBrIPv6State, 0, 0) != 0;
    }
    return keyOr1(pellKeyTcpConfigTCPIPState, "pellKeyTcpConfigTCPIPState") == 1;
}

void Listener::registration() {
    const bool enabled = keyOr1(pellKeyTelnetCtrl, "pellKeyTelnetCtrl") != 0;
    // The flag follows the result of the write, so a failed registration is tried again at the
    // next event.
    if (!g_registered && enabled) g_registered = dmSetUint32(cKeyTcpAppRegistration, kRegistered, 0) >= 0;
    else if (g_registered && !enabled) {
        dmSetUint32(cKeyTcpAppRegistration, kDeregistered, 0);
        g_registered = false;
    }
}

void Listener::open(brantle_resource_t** listener, int family) {
    // An open listener is left alone, which lets follow() call this at every event. The pointer is
    // set only after the listen succeeded, and each earlier failure closes the new socket, so the
    // next event can try again.
    if (*listener) return;
    brantle_resource_t* s = nullptr;
    if (zkNetSocket(family, vx::SOCK_STREAM, 0, &s) != ZK_ST_OK) {
        kkprintf("Creation of stream socket failed ret=%x\n", unsigned(errno));
        return;
    }
    zkNetSetReUseAddr(s, 1);
    bool bound;
    if (family == vx::AF_INET6) {
        // Keeps the IPv6 socket off IPv4 traffic, so that both listeners can hold port 23 side by
        // side.
        zkNetIPv6SetV6Only(s, 1);
        vx::sockaddr_in6 a{};
        a.sin6_family = vx::AF_INET6;
        a.sin6_port = vx::htons(kPort);
        bound = zkNetBind(s, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) == ZK_ST_OK;
    } else {
        vx::sockaddr_in a{};
        a.sin_family = vx::AF_INET;
        a.sin_port = vx::htons(kPort);
        bound = zkNetBind(s, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) == ZK_ST_OK;
    }
    if (!bound) {
        kkprintf("Binding of stream socket failed ret=%x\n", unsigned(errno));
        zkNetClose(s);
        return;
    }
    if (zkNetListen(s, 1) != ZK_ST_OK) {
        kkprintf("Listen on stream socket failed ret=%x\n", unsigned(errno));
        zkNetClose(s);
        return;
    }
    *listener = s;
}

void Listener::follow(uint32_t eventKey, uint32_t value) {
    // Comes first because the acknowledgement below is sent only while registered.
    registration();
    const bool want4 = wanted(false), want6 = wanted(true);
    if (eventKey == pellKeyTcpConfigTCPIPState && g_registered)
        dmSetUint32(cKeyTcpAppAck, value == 1 ? kRegistered : kDeregistered, 0);
    // A running session is closed only when neither family is wanted. Turning off one of them
    // closes its listener and leaves the session alone, whichever family it came in on.
    if (!want4 && !want6) {
        std::lock_guard<std::mutex> hold(g_exitLock);
        if (g_conn.active && !g_conn.closing) tsClose();
    }
    if (want4) open(&v4_, vx::AF_INET);
    else if (v4_) { zkNetClose(v4_); v4_ = nullptr; }
    if (want6) open(&v6_, vx::AF_INET6);
    else if (v6_) { zkNetClose(v6_); v6_ = nullptr; }
}

// tsHandleConnection: one connection at a time; a new one while the previous one's tasks still
// run is told so and closed.
void Listener::accept(brantle_resource_t* listener) {
    // Held to the end of the method: a task started here that ends early waits in tsTaskEnded(),
    // so the socket cannot be closed while this method still uses it.
    std::lock_guard<std::mutex> hold(g_exitLock);
    vx::sockaddr_storage peer{};
    int length = sizeof peer;
    brantle_resource_t* c = nullptr;
    if (zkNetAccept(listener, &c, reinterpret_cast<vx::sockaddr*>(&peer), &length) != ZK_ST_OK) {
        kkprintf("Accept on stream socket failed ret=%x\n", unsigned(errno));
        return;
    }
    // The task count matters after tsClose2(), which clears active without setting closePending:
    // the old tasks may still be using the socket and the rings.
    if (g_conn.active || g_conn.closePending || g_conn.tasks > 0) {
        static const char kBusy[] = "\r\nAnother telnet session is in progress.\r\n";
        zkNetSend(c, kBusy, int(sizeof kBusy - 1), 0);
        zkNetClose(c);
        return;
    }
    zkNetSetKeepAlive(c, 1);
    g_conn.socket = c;
    g_conn.peer = peer;
    // The state must be complete before the first spawn, since the task loops test active and
    // closing, and the rings are still shut from the session before.
    g_conn.active = true;
    g_conn.closePending = false;
    g_conn.closing = false;
    g_conn.reconfigure = false;
    g_input.reset();
    g_output.reset();
    const uint8_t fresh[2][3] = {{OPT_ECHO, 0, 0}, {OPT_SGA, 0, 0}};
    std::memcpy(g_conn.options, fresh, sizeof fresh);
    const uint8_t offer[6] = {IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA};
    tsSendRaw(offer, sizeof offer);
    // The offers count as accepted from the start, so a client's DO is a mere confirmation and
    // remoteEcho() is 1 until the client objects.
    g_conn.options[0][1] = g_conn.options[1][1] = 1;
    if (!spawn("pellTOut", tsOutTask)) {
        // No task is running yet, so none would reach tsTaskEnded() to close the socket; it is
        // done here.
        g_conn.closing = true;
        zkNetClose(c);
        g_conn.socket = nullptr;
        return;
    }
    // The session task starts only if the input task did. If either fails, the tasks already
    // running wind the connection down, and the last one closes the socket.
    if (spawn("pellTIn", tsInTask)) spawn("pellTelnet", tcpTelnetTask);
    if (!g_conn.active) {
        // The tasks already running see the inactive session and end; the input task may wait
        // in a receive, which the shut-down wakes.
        g_input.shut();
        zkNetShutdown(c, 2);
    }
}

void Listener::main() {
    zkHandle_t* handle = nullptr;
    brantle_resource_t* events = nullptr;
    if (zkHandleCreate(&handle) != ZK_ST_OK || zkEventOpen(&events) != ZK_ST_OK) return;
    if (zkEventRegister(events, pellKeyTelnetCtrl) != ZK_ST_OK)
        kkprintf("Notification Manager error filtering pellKeyTelnetCtrl\n");
    if (zkEventRegister(events, pellKeyTcpConfigTCPIPState) != ZK_ST_OK)
        kkprintf("Notification Manager error filtering pellKeyTcpConfigTCPIPState\n");
    zkEventRegister(events, pellKeyTcpConfigTCPIPv6State);
    zkEventRegister(events, cKeyBrTCPState);
    zkEventRegister(events, cKeyBrIPv6State);
    // Opens the listeners that the present configuration asks for, before any change has been
    // reported.
    follow(0, 0);
    for (;;) {
        // The set is built anew each round because follow() may have opened or closed a listener
        // since the last one.
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, events, ZK_MODE_READ);
        if (v4_) zkHandleAddResourceMode(handle, v4_, ZK_MODE_READ);
        if (v6_) zkHandleAddResourceMode(handle, v6_, ZK_MODE_READ);
        if (zkBlock(handle, nullptr) != ZK_ST_OK) {
            // One second's pause keeps a lasting failure from turning this into a busy loop.
            taskDelay(sysClkRateGet());
            continue;
        }
        if (zkHandleQueryResource(handle, events, ZK_MODE_READ)) {
            zkEventRecord_t r{};
            while (zkEventRead(events, &r) == ZK_ST_OK) follow(r.key, r.value);
            // The events may have closed or replaced a listener, so the readiness found by this
            // wait is out of date and the wait starts again.
            continue;
        }
        if (v4_ && zkHandleQueryResource(handle, v4_, ZK_MODE_READ)) accept(v4_);
        // If both listeners were ready, the IPv4 client has the session by now and this one
        // normally gets the busy line.
        if (v6_ && zkHandleQueryResource(handle, v6_, ZK_MODE_READ)) accept(v6_);
    }
}

}  // namespace

void tsSendRaw(const void* bytes, int count) {
    // Goes past the output ring, so these bytes can overtake session text still queued there.
    if (g_conn.socket) zkNetSend(g_conn.socket, bytes, count, 0);
}

// Entry 0 is ECHO, an order set when the connection is accepted, and its second byte is this
// side's state.
int remoteEcho() { return g_conn.options[0][1]; }

void tsPeerText(char* text, int size) {
    // Filled in first so that the caller has a valid string when the peer's family is neither IPv4
    // nor IPv6.
    std::snprintf(text, size_t(size), "unknown");
    if (g_conn.peer.ss_family == vx::AF_INET) {
        vx::sockaddr_in in;
        std::memcpy(&in, &g_conn.peer, sizeof in);
        zkInet_ntop(vx::AF_INET, &in.sin_addr, text, size);
    } else if (g_conn.peer.ss_family == vx::AF_INET6) {
        vx::sockaddr_in6 in6;
        std::memcpy(&in6, &g_conn.peer, sizeof in6);
        zkInet_ntop(vx::AF_INET6, &in6.sin6_addr, text, size);
    }
}

void tsClose() {
    if (g_conn.closing) return;
    g_conn.closing = true;
    // Ends any line editor that waits (Ctrl-D, line feed, twice).
    static const uint8_t kEnd[4] = {4, 10, 4, 10};
    for (uint8_t b : kEnd)
        if (g_input.held() < cIOBuffer::kSlots - 1) g_input.queueData(&b, 1);
    // Half a second for the session task to read these bytes and leave its editor while active is
    // still set. The lock stays held, so no new connection is accepted meanwhile.
    zkDelayMs(500);
    setLinger();
    // Shut down but not closed: this wakes a blocked receive, while the other tasks may still hold
    // the socket. tsTaskEnded() closes it.
    zkNetShutdown(g_conn.socket, 2);
    g_conn.closePending = true;
    g_conn.active = false;
    g_input.shut();
    g_output.shut();
}

void tsClose2() {
    // The session side is the caller, so no end bytes are queued and there is no pause for an
    // editor to finish. The socket again stays open until the last task ends.
    if (g_conn.closing) return;
    g_conn.closing = true;
    setLinger();
    zkNetShutdown(g_conn.socket, 2);
    g_conn.active = false;
    g_input.shut();
    g_output.shut();
}

void tsTaskEnded() {
    std::lock_guard<std::mutex> hold(g_exitLock);
    // Counting down under the lock means that accept() sees either a connection with tasks left or
    // one fully cleared.
    if (--g_conn.tasks > 0) return;
    // The last task of the connection closes its socket: no task can still use it.
    if (g_conn.socket) zkNetClose(g_conn.socket);
    g_conn.socket = nullptr;
    g_conn.closePending = false;
    g_conn.active = false;
}

}  // namespace telnet

extern "C" {

int telnetShell_init_arch(void) {
    return dmCreateUint32(pellKeyTelnetCtrl, dmGetDefault, dmSetDefault, telnet::validateEnable, 1,
                          &telnet::g_enable, 1);
}

int telnetShell_destroy_arch(void) { return 0; }

int telnetShell_init(void) {
    using namespace telnet;
    // A second call must not register the object and the service again.
    if (g_initialised) return 0;
    g_initialised = true;
    telnetShell_init_arch();
    tmObjectRegistration_t reg{pellKeyTelnetCtrl, ZK_TYPE_UINT32, tsValidate, nullptr};
    uint32_t status = 0;
    tmRegisterObject(kConfigManager, &reg, &status);
    tcpTelnetCreate();
    pmService_t rec;
    pmSetSimpleService(&rec, "TELNET", 0, kPort, kPort, 6, 4, 0x25);
    pmRegisterService(&rec);
    return 0;
}

int telnetShell_activate(void) {
    int id = 0;
    if (zkOSThreadCreate(&id, "pellTD", telnet::kPriority, telnet::kStack,
                         [](void*) {
                             // Static, so the two listener sockets belong to one object that lasts
                             // as long as the program.
                             static telnet::Listener l;
                             l.main();
                         },
                         nullptr) != ZK_ST_OK) {
        kkprintf("error spawning pellTC\n");
        return -1;
    }
    return 0;
}

int telnetShell_deactivate(void) {
    if (telnet::g_registered) {
        dmSetUint32(cKeyTcpAppRegistration, telnet::kDeregistered, 0);
        telnet::g_registered = false;
    }
    return 0;
}

int telnetShell_enable(void) {
    // Only the key is written; the listener task has registered for its changes and opens the
    // sockets in follow(). A failed write is logged, yet the result is still 0.
    if (dmSetUint32(pellKeyTelnetCtrl, 1, 0) < 0) kkprintf("failed to enable telnetShell\n");
    return 0;
}

int telnetShell_disable(void) {
    // With the key at 0, wanted() refuses both families, so follow() closes a running session as
    // well as both listeners.
    if (dmSetUint32(pellKeyTelnetCtrl, 0, 0) < 0) kkprintf("failed to disable telnetShell\n");
    return 0;
}

}  // extern "C"
