// Task "tSslProx": the SSL client proxy on TCP port 52577. A client describes a server with
// typed messages, has the proxy connect and start TLS, and then exchanges plain data with the
// proxy while the proxy speaks TLS to the server. At most 12 clients at a time.
#include <algorithm>

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/security_keys.h"
#include "config/keys/shutdown_keys.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "security/proxy/proxy_conn.h"
#include "security/proxy/proxy_net.h"
#include "security/proxy/route_valid.h"
#include "security/security.h"

namespace sproxy {

namespace {

// One task does all the work: spiMain waits in a single zkBlock on the event source, the listener
// and the sockets of every used connection, then passes control to handleEvents, acceptClient and
// serveConnection. A connection's pending state decides which of its sockets is watched, and its
// mode decides whether client bytes are requests or payload. Requests go through the connection's
// Reader to handleMessage; payload goes out with tlsSend and server data comes back through
// serverData. The data functions return false when the connection must end, and serveConnection
// then calls stopConnection, which frees the slot.
constexpr int kBacklog = 12;
// Bounds one server's share of a pass: 10 reads of 16384 bytes are at most 163840 bytes before the
// other connections get their turn.
constexpr int kRelayReads = 10;
constexpr uint8_t kNoRoom = 10, kBadMessage = 11;
constexpr size_t kReadBytes = 16384;

// Mixed into the random generator at start, without credit: the generator seeds itself.
const char kSeedText[] = "tSslProx: the card's TLS client proxy seeds its randomness beside the system's own..";

// The slots in conns must stay where they are, because startTls stores the address of a Conn in
// its SSL object for the certificate callback. A null listener means closed; whether it should be
// open is kept apart in wanted, so a close with wanted still true leads to a fresh open.
struct Proxy {
    zkHandle_t* handle = nullptr;
    Events events;
    brantle_resource_t* listener = nullptr;
    bool wanted = false;   // the listener should be open
    Conn conns[kMaxConnections];
};

// Takes the pointer by reference and clears it, so closing the same resource twice does nothing
// the second time.
void closeResource(brantle_resource_t*& r) {
    if (r) zkNetClose(r);
    r = nullptr;
}

// Client data: through TLS in mode 2, otherwise requests.
bool clientData(Conn& c) {
    uint8_t buffer[kReadBytes];
    const int n = zkNetRecv(c.client, buffer, sizeof buffer, 0);
    // Would-block leaves the connection up; an orderly close (0) or another error returns false
    // and ends it.
    if (n <= 0) return n == ZK_ST_WOULD_BLOCK;
    if (c.mode == kTlsUp) return tlsSend(c, buffer, size_t(n));
    c.reader.feed(buffer, size_t(n));
    // Requests are handled while no connect or handshake is under way; the rest waits.
    while (c.pending == kIdle) {
        Message m;
        const Reader::Result r = c.reader.next(&m);
        if (r == Reader::kNeedMore) break;
        if (r == Reader::kTooLong) {
            // The connection stays open after an overlong message; the client only gets the byte
            // 11.
            answerByte(c, kBadMessage);
            break;
        }
        if (!handleMessage(c, m)) return false;
    }
    return true;
}

// Requests held back while a connect or handshake was under way.
bool heldRequests(Conn& c) {
    // Bytes already in the reader do not make the socket readable again, so without this call
    // after each connect or handshake step they would sit until the client sent more.
    while (c.pending == kIdle && c.reader.held() > 0) {
        Message m;
        const Reader::Result r = c.reader.next(&m);
        if (r == Reader::kNeedMore) break;
        if (r == Reader::kTooLong) {
            answerByte(c, kBadMessage);
            break;
        }
        if (c.mode == kTlsUp) break;
        if (!handleMessage(c, m)) return false;
    }
    return true;
}

// Server data in the clear (mode 1): at most 10 reads per wake-up.
bool serverData(Conn& c) {
    // From here on the server's bytes are TLS records and must go through SSL_read, never straight
    // to the client.
    if (c.mode == kTlsUp) return tlsRelay(c);
    uint8_t buffer[kReadBytes];
    for (int k = 0; k < kRelayReads; ++k) {
        const int n = zkNetRecv(c.server, buffer, sizeof buffer, 0);
        if (n == ZK_ST_WOULD_BLOCK) return true;
        if (n <= 0) return false;
        answer(c, buffer, size_t(n));
    }
    return true;
}

// Stops every connection, or those with a server socket of the family.
void stopAll(Proxy& p, int family) {
    // Only the server socket's family counts, not the client's: with AF_INET6, a connection whose
    // server is reached over IPv4 keeps running.
    for (Conn& c : p.conns)
        if (c.used() && (family == 0 || (c.server && c.serverFamily == family))) stopConnection(c);
}

// The client is accepted even when every slot is taken, since only an accepted socket can carry
// the answer byte 10. The permission check comes before the room check, so a peer that is not
// allowed is closed without any byte.
void acceptClient(Proxy& p) {
    vx::sockaddr_storage peer{};
    int length = sizeof peer;
    brantle_resource_t* s = nullptr;
    if (zkNetAccept(p.listener, &s, reinterpret_cast<vx::sockaddr*>(&peer), &length) != ZK_ST_OK || !s) return;
    Conn* free = nullptr;
    for (Conn& c : p.conns)
        if (!c.used()) {
            free = &c;
            break;
        }
    if (!clientAllowed(peer)) {
        zkNetClose(s);
        return;
    }
    if (!free) {
        const uint8_t b = kNoRoom;
        zkNetSend(s, &b, 1, 0);
        zkNetClose(s);
        return;
    }
    *free = Conn{};
    free->client = s;
    // makeContext reads this flag: the card's own certificate is offered to a server only for
    // local clients.
    free->local = isLocalPeer(peer);
    zkNetSetSendBuf(s, kSocketBuffer);
    zkNetSetRecvBuf(s, kSocketBuffer);
    // Answers can be a single byte, which would otherwise be held back to be joined with later
    // data.
    zkNetIPSetNoDelay(s, 1);
}

void handleEvents(Proxy& p) {
    zkEventRecord_t e{};
    // Closing waits until the queue is drained. If TCP/IP goes down and up within one drain,
    // wanted ends true and reopen stays true, so the listener is closed once and spiMain opens a
    // new one.
    bool reopen = false;
    while (zkEventRead(p.events.resource, &e) == ZK_ST_OK) {
        switch (e.key) {
        case pellKeyTcpConfigTCPIPState:
            if (e.value == 0) {
                stopAll(p, 0);
                p.wanted = false;
                reopen = true;
            } else {
                p.wanted = true;
            }
            break;
        case cKeyBrIPv6StackState:
            if (e.value == 0) stopAll(p, vx::AF_INET6);
            break;
        // wanted is left alone, so the listener is closed here and opened again on the next pass.
        case cKeySslProxyLoopback: reopen = true; break;
        case cKeySslCertificate:
        // makeContext reads the certificate and the trusted CA anew at each TLS start, so a change
        // takes effect with the next start; connections already up keep their context.
        case cKeyTlsTrustedCaCert: clearSessions(); break;
        case SHUTDOWN_KEY_APPS:
            clearSessions();
            p.wanted = false;
            reopen = true;
            dmIncrement(SHUTDOWN_KEY_APPS_ACK, 1, 0);
            break;
        default: break;
        }
    }
    if (reopen) closeResource(p.listener);
}

// The wait's time-out: until the earliest deadline of the work under way, or none.
bool timeoutOf(const Proxy& p, zkTimeout_t* t) {
    uint64_t earliest = 0;
    bool any = false;
    for (const Conn& c : p.conns) {
        if (!c.used()) continue;
        // Bytes already decrypted inside the library do not make the socket readable, so the wait
        // must not block while there are some.
        if (c.ssl && c.mode == kTlsUp && SSL_pending(c.ssl) > 0) {
            *t = zkTimeout_t{0, 0};
            return true;
        }
        if (c.pending != kIdle && (!any || c.deadline < earliest)) {
            earliest = c.deadline;
            any = true;
        }
    }
    if (!any) return false;
    const uint64_t now = nowMs();
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    // The added 1 rounds up, so the wait does not end just short of the deadline. With 1500 ms
    // left and scale 1, left is 1501, giving 1 s and 501000 µs; with scale 10 it is 151 ms. A
    // deadline already past gives 0.
    const uint64_t left = earliest > now ? (earliest - now) / scale + 1 : 0;
    *t = zkTimeout_t{uint32_t(left / 1000), uint32_t(left % 1000) * 1000};
    return true;
}

// While a connect or handshake is under way only that step runs, and the client's socket is not
// read. Both branches return afterwards, because the handle was filled for the old state; relaying
// starts on the next pass, once the right sockets have been added.
void serveConnection(Proxy& p, Conn& c) {
    const bool late = c.pending != kIdle && nowMs() >= c.deadline;
    if (c.pending == kConnecting) {
        // A late step runs without a ready socket, so that connectStep can report the time-out.
        if (late || zkHandleQueryResource(p.handle, c.server, ZK_MODE_WRITE)) connectStep(c, late);
        if (!heldRequests(c)) stopConnection(c);
        return;
    }
    if (c.pending == kHandshaking) {
        if (late || zkHandleQueryResource(p.handle, c.server, c.want)) handshakeStep(c, late);
        if (!heldRequests(c)) stopConnection(c);
        return;
    }
    if (zkHandleQueryResource(p.handle, c.client, ZK_MODE_READ) && !clientData(c)) {
        stopConnection(c);
        return;
    }
    // Computed after clientData, which may have changed the connection's mode or its TLS state.
    const bool pendingTls = c.ssl && c.mode == kTlsUp && SSL_pending(c.ssl) > 0;
    if (c.used() && c.server && (c.mode == kConnected || c.mode == kTlsUp) &&
        (pendingTls || zkHandleQueryResource(p.handle, c.server, ZK_MODE_READ)) && !serverData(c))
        stopConnection(c);
}

void spiInit() {
    RAND_add(kSeedText, int(sizeof kSeedText - 1), 0);
    zjSslInit();
}

void spiMain(void* argument) {
    Proxy& p = *static_cast<Proxy*>(argument);
    spiInit();
    while (zkHandleCreate(&p.handle) != ZK_ST_OK) taskDelay(sysClkRateGet());
    // The events are opened before the state is read below, so a change between the two still
    // arrives as an event.
    while (!p.events.open({cKeySslCertificate, cKeyTlsTrustedCaCert, pellKeyTcpConfigTCPIPState, SHUTDOWN_KEY_APPS,
                           cKeySslProxyLoopback, cKeyBrIPv6StackState}))
        taskDelay(sysClkRateGet());
    p.wanted = dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) != 0;
    for (;;) {
        if (p.wanted && !p.listener) p.listener = openListener(kProxyPort, kBacklog);
        // The set is rebuilt on every pass because sockets, pending states and the direction TLS
        // wants change between waits.
        zkHandleClearAllResources(p.handle);
        zkHandleAddResourceMode(p.handle, p.events.resource, ZK_MODE_READ);
        if (p.listener) zkHandleAddResourceMode(p.handle, p.listener, ZK_MODE_READ);
        for (Conn& c : p.conns) {
            if (!c.used()) continue;
            if (c.pending == kConnecting) zkHandleAddResourceMode(p.handle, c.server, ZK_MODE_WRITE);
            else if (c.pending == kHandshaking) zkHandleAddResourceMode(p.handle, c.server, c.want);
            else {
                zkHandleAddResourceMode(p.handle, c.client, ZK_MODE_READ);
                if (c.server && (c.mode == kConnected || c.mode == kTlsUp))
                    zkHandleAddResourceMode(p.handle, c.server, ZK_MODE_READ);
            }
        }
        zkTimeout_t t{};
        const bool bounded = timeoutOf(p, &t);
        const zkStatus_t s = zkBlock(p.handle, bounded ? &t : nullptr);
        // A time-out is a normal result that lets serveConnection see passed deadlines. Other
        // failures pause for one tick, so a lasting error does not spin the task.
        if (s != ZK_ST_OK && s != ZK_ST_TIMEOUT) {
            taskDelay(1);
            continue;
        }
        if (s == ZK_ST_OK && zkHandleQueryResource(p.handle, p.events.resource, ZK_MODE_READ)) handleEvents(p);
        // The listener is tested again because handleEvents may just have closed it.
        if (s == ZK_ST_OK && p.listener && zkHandleQueryResource(p.handle, p.listener, ZK_MODE_READ)) acceptClient(p);
        for (Conn& c : p.conns)
            if (c.used()) serveConnection(p, c);
    }
}

}  // namespace

// TLS is freed first, as its BIO works on the server socket's descriptor. The mode kTlsFailed
// survives the close; any other becomes kNotConnected.
void closeServer(Conn& c) {
    freeTls(c);
    closeResource(c.server);
    if (c.mode != kTlsFailed) c.mode = kNotConnected;
}

// Both sockets are closed before the slot is overwritten, since the reset would lose the pointers
// to them. The reset also drops requests still held in the reader.
void stopConnection(Conn& c) {
    closeServer(c);
    closeResource(c.client);
    c = Conn{};
}

}  // namespace sproxy

// A repeated call returns 0 without starting a second task. The Proxy is allocated on the heap
// because the task uses it after this function has returned, and a failed start of the route
// validation is only printed.
extern "C" int initSslProxy(void) {
    static sproxy::Proxy* proxy = nullptr;
    if (proxy) return 0;
    proxy = new sproxy::Proxy;
    if (sproxy::startRouteValidation() != 0) kkprintf("tRteVal: the route validation could not be started\n");
    int id = 0;
    return zkOSThreadCreate(&id, "tSslProx", 70, 0xdc40, sproxy::spiMain, proxy) == ZK_ST_OK ? 0 : -1;
}
