// The SSL client proxy's connection record and the operations of its files. Private to
// security/proxy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "security/proxy/proxy_msg.h"
#include "services/zk/zk.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace sproxy {

using Bytes = std::vector<uint8_t>;

constexpr int kMaxConnections = 12;
constexpr int kMaxSharedCas = 8;
constexpr uint64_t kStepMs = 30000;   // a connect or a handshake may take this long

enum Mode { kNotConnected = 0, kConnected = 1, kTlsUp = 2, kTlsFailed = 3 };
// Work under way on the server socket; the client's requests wait meanwhile.
enum Pending { kIdle, kConnecting, kHandshaking };

struct Conn {
    brantle_resource_t* client = nullptr;
    brantle_resource_t* server = nullptr;
    int serverFamily = 0;   // of the server socket
    bool local = true;   // the client is on the card itself
    int mode = kNotConnected;
    uint16_t port = 0;
    bool haveAddress = false;
    vx::sockaddr_storage address{};
    std::string name, identity;
    Bytes ca;                 // the connection's own CA certificate (DER)
    bool useShared = false;   // the shared store rather than the own CA
    Bytes p12;
    std::string pass;
    bool havePass = false;
    Bytes p12Cert, p12Key;    // converted from the PKCS#12 file
    Reader reader;
    uint64_t time = 0;        // seconds since 1970 for date checks; 0: the printer's clock
    bool sendCert = false;    // request 17: return the server certificate after the handshake
    bool keepCert = false;    // request 102: keep it when verification fails
    bool noVerify = false;    // request 103
    // The work under way.
    Pending pending = kIdle;
    std::vector<vx::sockaddr_storage> targets;
    size_t nextTarget = 0;
    uint64_t deadline = 0;
    uint32_t want = ZK_MODE_WRITE;
    // TLS.
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    X509* kept = nullptr;     // the refused server certificate of request 102
    std::string lastError;    // the last TLS error's text (request 21)

    bool used() const { return client != nullptr; }
};

// ---- the requests (proxy_requests.cpp) ----
// Handles a client's message: false when the connection must end.
bool handleMessage(Conn& c, const Message& m);
// Sends bytes to the client.
void answer(Conn& c, const void* data, size_t length);
void answerByte(Conn& c, uint8_t byte);
// A connect under way: the socket became writable, or its time ran out.
void connectStep(Conn& c, bool timedOut);

// ---- TLS (proxy_tls.cpp) ----
// Starts TLS on a connected connection (requests 100, 102, 103); the answer follows when the
// handshake ends (handshakeStep).
void startTls(Conn& c, uint8_t request);
void handshakeStep(Conn& c, bool timedOut);
// Client data to the server through TLS: false on an error.
bool tlsSend(Conn& c, const uint8_t* data, size_t length);
// Server data to the client through TLS (at most 10 records): false at the end or an error.
bool tlsRelay(Conn& c);
void freeTls(Conn& c);
// The shared CA store (DER certificates) that request 19 fills.
std::vector<Bytes>& sharedStore();
// The session caches of all connections, emptied when the card's certificates change.
void clearSessions();

// Ends a connection: both sockets closed, TLS freed, all held data released.
void stopConnection(Conn& c);
void closeServer(Conn& c);

}  // namespace sproxy
