// Task "pellZkdapAgent": announces the card to a configuration server. Once the card has an
// address and the printer is ready it opens a TLS connection to TCP port 3329 of the server (the
// manual address first, then each address of the management host label), sends one assessment
// request and reads the 12-byte answer. Progress and the outcome go to the status key and to
// syslog; a change of the card's address, link or configuration runs the assessment again.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/security_keys.h"
#include "config/keys/xip2_keys.h"
#include "config/keys/zkdap_keys.h"
#include "config/syslog/syslog.h"
#include "discovery/agent/agent_keys.h"
#include "discovery/agent/agent_request.h"
#include "discovery/discovery.h"
#include "discovery/task_common.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printerlink/printerlink.h"
#include "security/security.h"
#include "services/pellbox/pellbox.h"
#include "services/zk/zk.h"

namespace zkdap {

namespace {

// Runs the assessment as a state machine on one task. agentMain blocks on change records, two
// timers and the socket, and turns what became ready into an Event for handleEvent. While main is
// 0 a start event leads through the readiness checks; once it is 1, handleAssessment picks the
// server and steps carries sub through connect, handshake, write and read. A step that has to wait
// on the socket stores the direction in want, arms the retry timer and returns to the loop.
// Success and failure both end in resetToReady, which puts the machine back to waiting for a
// change.
constexpr int kPriority = 70, kStack = 16384;
constexpr int kServerPort = 3329;
constexpr int kTries = 3;   // retries of a step before the next server
constexpr int kReadinessTries = 7;
constexpr uint32_t kPmlTimeout = 15000000, kPmlReadyTimeout = 120000000;
constexpr int kSyslogInfo = 41, kSyslogWarning = 39;   // the free-text templates
constexpr uint32_t kInterfaceUp = 3, kPrinterReady = 4, kPrinterGone = 1;
constexpr int kV6Entries = 7, kV6EntryBytes = 24;
// The management host label: a setting of the card (no default).
constexpr const char* kLabelSetting = "announcement.server_label";
const char kSeedText[] = "pellZkdapAgent: the announcement agent adds this text to the randomness";

const uint32_t kModelOid[] = {1, 1, 3, 2}, kSerialOid[] = {1, 1, 3, 3};

enum Event { kStart, kStop, kTimer, kSocket };
// A pending value marks a step that waits for the socket and is taken up again when it is ready;
// 0, as left by resetToReady, means no step.
enum Sub { kConnect = 1, kConnectPending = 2, kConnected = 4, kHandshakePending = 5, kHandshakeDone = 7,
           kWritePending = 8, kWritten = 10, kReadPending = 11 };

uint32_t g_logModule = 0;

// The session (ssl, socket, want) lasts for one connection and is dropped by flushSession, while
// ctx is kept across assessments. written and got hold the progress of a partial write or read, so
// a step can resume after a wait.
struct Agent {
    zkHandle_t* handle = nullptr;
    brantle_resource_t* events = nullptr;
    brantle_resource_t* retryTimer = nullptr;
    brantle_resource_t* readyTimer = nullptr;
    int main = 0, sub = 0, retries = 0, readyCount = 0;
    bool manual = true, connecting = false, resolved = false, succeeded = false;
    bool certChanged = false, strengthChanged = false;
    std::vector<std::string> servers;
    size_t index = 0;
    std::string server;
    brantle_resource_t* socket = nullptr;
    uint32_t want = 0;   // what the socket is waited for
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool verifying = false;   // the server's certificate is checked against the installed CA
    std::vector<uint8_t> request;
    bool built = false;
    size_t written = 0, got = 0;
    uint8_t answer[kAnswerBytes] = {};
};

// ---- keys ----

bool enabled() { return dmGetUint32D(zkdapAgentAnnounceState, 1, 0) != 0; }
bool trustedRequired() { return dmGetUint32D(zkdapAgentRequireTrustedAuth, 0, 0) == 1; }
bool caInstalled() { return secUtils_verifyItemExists(cKeyTlsTrustedCaCert, SEC_ITEM_BYTES) == 1; }
uint32_t failedCode() { return trustedRequired() ? kFailedTrusted : kFailed; }

std::string cardIpv4() {
    uint32_t a = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &a, 0);
    char text[16] = {};
    vx::inet_ntop(vx::AF_INET, &a, text, sizeof text);
    return a ? text : "";
}

std::string manualAddress() {
    char text[48] = {};
    if (dmGetString(zkdapAgentManualAddr, text, sizeof text, 0) < 0) return "";
    return text;
}

// A format that names the server and port must take them as %s first and %d second; a line over
// 255 characters is cut.
void log(int severity, const std::string& format, const std::string& server) {
    char line[256];
    std::snprintf(line, sizeof line, format.c_str(), server.c_str(), kServerPort);
    tcpSyslogFormat(0, severity, line);
}

// ---- the TLS client ----

void flushSession(Agent& a) {
    // The SSL object goes first because its BIO still uses the socket's descriptor. The error
    // queue is emptied since SSL_get_error looks at it, and a leftover entry would spoil the
    // reading of the next connection's results.
    if (a.ssl) SSL_free(a.ssl);
    a.ssl = nullptr;
    if (a.socket) zkNetClose(a.socket);
    a.socket = nullptr;
    a.want = 0;
    ERR_clear_error();
}

void freeContext(Agent& a) {
    // zjSslRelease answers the zjSslInit made for this context, so it is called just when there is
    // one to free.
    if (a.ctx) {
        SSL_CTX_free(a.ctx);
        zjSslRelease();
    }
    a.ctx = nullptr;
}

// zkdapAgentInitSSLClient: the context, made once until a certificate or the strength changes.
bool initSslClient(Agent& a) {
    // A changed certificate or strength takes effect with the next connection, not in a running
    // one.
    if (a.ctx && (a.certChanged || a.strengthChanged)) freeContext(a);
    a.certChanged = a.strengthChanged = false;
    if (a.ctx) return true;
    RAND_add(kSeedText, int(sizeof kSeedText - 1), 0);
    zjSslInit();
    // The card's client context: versions, the strength's ciphers, dates by the printer's
    // clock, and the installed CA as the one anchor of a path.
    a.ctx = zjSslClientCtxNew();
    if (!a.ctx) {
        zjSslRelease();
        return false;
    }
    SSL_CTX_set_options(a.ctx, SSL_OP_NO_TICKET);
    uint8_t cert[SEC_ITEM_BYTES], key[SEC_ITEM_BYTES];
    const int nc = secUtils_readItem(cKeySslCertificate, cert, sizeof cert);
    const int nk = secUtils_readItem(cKeySslKeys, key, sizeof key);
    const unsigned char* p = key;
    EVP_PKEY* pkey = nk > 0 ? d2i_AutoPrivateKey(nullptr, &p, nk) : nullptr;
    // The card needs an identity of its own: certificate and key must both load and match, or the
    // context is dropped. The context holds its own reference to the key, so this one is freed on
    // success and failure alike.
    const bool identity = nc > 0 && pkey && SSL_CTX_use_certificate_ASN1(a.ctx, nc, cert) == 1 &&
                          SSL_CTX_use_PrivateKey(a.ctx, pkey) == 1 && SSL_CTX_check_private_key(a.ctx) == 1;
    EVP_PKEY_free(pkey);
    OPENSSL_cleanse(key, sizeof key);
    a.verifying = caInstalled();
    // Without a CA nothing can be checked: refused when the server must prove itself.
    if (!identity || (!a.verifying && trustedRequired())) {
        freeContext(a);
        return false;
    }
    // With a CA installed a server that does not verify is never talked to; without one the
    // request is sent without the password's digest.
    if (!a.verifying) SSL_CTX_set_verify(a.ctx, SSL_VERIFY_NONE, nullptr);
    return true;
}

bool newConnection(Agent& a) {
    if (!initSslClient(a)) return false;
    a.ssl = SSL_new(a.ctx);
    BIO* bio = a.ssl ? zjSslSocketBio(a.socket->fd) : nullptr;
    if (!bio) return false;
    // The SSL object takes over the BIO. A false return may leave a.ssl set; the caller's
    // stepFailed frees it through flushSession.
    SSL_set_bio(a.ssl, bio, bio);
    // The identity the server must show: the name the card was given to reach it (the label),
    // or the manual address as an address entry.
    const char* label = ezjSetting(kLabelSetting);
    const std::string identity = a.manual || !label ? a.server : std::string(label);
    if (a.verifying && !zjSslSetServerIdentity(a.ssl, identity.c_str())) return false;
    // The server name extension carries host names, not addresses, so it is left out for the
    // manual address.
    if (!a.manual && label && *label) SSL_set_tlsext_host_name(a.ssl, label);
    return true;
}

// ---- the request ----

bool printerObject(const uint32_t* oid, std::string* out) {
    uint8_t value[256];
    const int n = printerlink::bpPmlGet(oid, 4, value, sizeof value, kPmlTimeout);
    return n >= 0 && printerText(value, n, out);
}

// The socket must be connected, because the address the card names is read from its local end; for
// the same reason a new connection needs a new request. A printer object, the MAC or the local
// address that cannot be read stops the request, while an unreadable host name is just left out.
bool makeRequest(Agent& a) {
    Identity id;
    if (!printerObject(kModelOid, &id.product) || !printerObject(kSerialOid, &id.serial)) return false;
    UdrMacAddress mac{};
    if (dmGetStruct(UDR_KEY_INTERFACE_DEFAULT_MAC, &mac, sizeof mac, 0) < 0) return false;
    id.mac = macText(mac.bytes);
    vx::sockaddr_storage local{};
    int length = sizeof local;
    char text[64] = {};
    if (zkNetGetSockName(a.socket, reinterpret_cast<vx::sockaddr*>(&local), &length) != ZK_ST_OK) return false;
    const void* where = local.ss_family == vx::AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<vx::sockaddr_in6&>(local).sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<vx::sockaddr_in&>(local).sin_addr);
    if (!vx::inet_ntop(local.ss_family, where, text, sizeof text)) return false;
    id.local = text;
    char host[33] = {};
    id.haveHost = dmGetString(pellKeyTcpConfigSysName, host, sizeof host, 0) >= 0;
    id.host = host;
    // The password's digest only to a server whose certificate verified.
    if (a.verifying) {
        char password[17] = {};
        dmGetString(pellKeyTcpconfigPasswdAdmin, password, sizeof password, 0);
        id.digest = passwordDigest(password);
        // An empty digest means hashing failed, and the element is left out rather than sent
        // empty.
        id.haveDigest = !id.digest.empty();
        OPENSSL_cleanse(password, sizeof password);
    }
    a.built = buildRequest(id, &a.request);
    return a.built;
}

// The card's IPv6 address of the connection, when the address table holds it.
void rememberConnectedAddress(Agent& a) {
    vx::sockaddr_storage local{};
    int length = sizeof local;
    if (zkNetGetSockName(a.socket, reinterpret_cast<vx::sockaddr*>(&local), &length) != ZK_ST_OK ||
        local.ss_family != vx::AF_INET6)
        return;
    const uint8_t* mine = reinterpret_cast<vx::sockaddr_in6&>(local).sin6_addr.s6_addr;
    for (int i = 0; i < kV6Entries; ++i) {
        uint8_t e[kV6EntryBytes] = {};
        // An entry begins with the 16 address bytes. The index stored with the text lets
        // holdsConnectedAddress match later changes of the table to this connection.
        if (dmGetStruct(cKeyTcpIpv6Addresses, e, sizeof e, uint32_t(i)) < 0 || std::memcmp(e, mine, 16) != 0) continue;
        AddressRecord r{};
        vx::inet_ntop(vx::AF_INET6, mine, r.text, sizeof r.text);
        r.number = uint32_t(i);
        dmSetStruct(zkdapAgentConnectedIP, &r, sizeof r, 0);
        return;
    }
}

// ---- timers ----

void retryIn(Agent& a, uint64_t ms) { discovery::arm(a.retryTimer, ms); }
// After a failed connect or handshake: 5 seconds and up to half a second more.
uint64_t failureWait() { return 5000 + uint64_t(std::rand() % 500); }

void resetToReady(Agent& a) {
    zkTimerCancel(a.retryTimer);
    zkTimerCancel(a.readyTimer);
    a.readyCount = 0;
    flushSession(a);
    if (a.certChanged) freeContext(a);
    const uint32_t code = statusCode();
    // A run cut short would leave a status that says it is still going on, so that becomes a
    // failure. A final status such as success or disabled was set before this call and stays.
    if (code == kChecking || code == kAssessing) setStatus(failedCode(), "");
    a.main = a.sub = 0;
}

// ---- the assessment ----

bool pmlReady() {
    if (dmGetUint32D(printerlink::key::kHasPml, 0, 0) == 0) return false;
    uint32_t oid[64] = {1, 1};
    uint32_t count = 2;
    uint8_t value[256];
    return printerlink::bpPmlGetNext(oid, &count, value, sizeof value, kPmlReadyTimeout) >= 0;
}

// zkdapAgentCanStepToAssessment
bool canStepToAssessment(Agent& a) {
    if (enabled() && trustedRequired() && !caInstalled()) {
        setStatus(kNoCa, "");
        return false;
    }
    const std::string ipv4 = cardIpv4();
    setStatus(kChecking, ipv4);
    uint32_t printerWeb = 0;
    // The conditions are ordered so that pmlReady, which talks to the printer and may wait long,
    // is asked after the cheap key reads.
    if (enabled() && dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) == 1 &&
        dmGetUint32D(printerlink::key::kBpState, 0, 0) == kPrinterReady &&
        dmGetUint32D(pellKeyInterfaceState, 0, 0) == kInterfaceUp && !ipv4.empty()) {
        // The printer's own web server is reachable and the printer answers.
        if (dmGetUint32(UDR_SRC_EWS_PROXY_PORT, &printerWeb, 0) >= 0 && pmlReady()) return true;
        if (a.readyCount < kReadinessTries) {
            // The waits grow by 15 seconds: 1 ms, then 15001, up to 90001 for the seventh, a bit
            // over five minutes in all without the checks themselves. The eighth failed check in a
            // row reports failure.
            discovery::arm(a.readyTimer, uint64_t(a.readyCount) * 15000 + 1);
            ++a.readyCount;
            return false;
        }
        setStatus(failedCode(), "");
        zkTimerCancel(a.readyTimer);
        a.readyCount = 0;
        return false;
    }
    // No timer is armed here: the agent waits for a change record of the address, link, printer or
    // switch before it looks again.
    setStatus(enabled() ? failedCode() : kDisabled, "");
    return false;
}

void initAssessment(Agent& a) {
    a.retries = 0;
    a.manual = true;
    a.connecting = a.resolved = a.succeeded = false;
    a.built = false;
    AddressRecord zero{};
    // With the record emptied, changes of the IPv6 table start nothing until a server has accepted
    // the card again over IPv6.
    dmSetStruct(zkdapAgentConnectedIP, &zero, sizeof zero, 0);
    a.servers.clear();
    a.index = 0;
    flushSession(a);
}

void resolveLabel(Agent& a) {
    const char* label = ezjSetting(kLabelSetting);
    if (!label || !*label) return;
    vx::addrinfo hints{};
    hints.ai_family = pell_inet_preferred_family() == vx::AF_INET ? vx::AF_INET : vx::AF_UNSPEC;
    hints.ai_socktype = vx::SOCK_STREAM;
    vx::addrinfo* list = nullptr;
    // A label that gives no address leaves the list empty, and chooseServer then ends the
    // assessment as failed.
    if (zkNetIPGetAddrInfo(label, "3329", &hints, &list) != 0) return;
    for (vx::addrinfo* r = list; r; r = r->ai_next) {
        char text[64] = {};
        const void* where = r->ai_family == vx::AF_INET6
                                ? static_cast<const void*>(&reinterpret_cast<vx::sockaddr_in6*>(r->ai_addr)->sin6_addr)
                                : static_cast<const void*>(&reinterpret_cast<vx::sockaddr_in*>(r->ai_addr)->sin_addr);
        if (vx::inet_ntop(r->ai_family, where, text, sizeof text)) a.servers.push_back(text);
    }
    zkNetIPFreeAddrInfo(list);
}

// Runs for each event of an assessment, so it must not move on while the current server has tries
// left. A server gets up to four tries, with retries from 0 to 3; at 4 the next one starts from
// the connect with retries 0. The label is resolved once per assessment, when the manual address
// is empty or used up. Past the end of the list connecting becomes false, which handleAssessment
// takes as the end.
void chooseServer(Agent& a) {
    if (a.manual) {
        a.server = manualAddress();
        if (a.server.empty() || a.retries > kTries) {
            a.manual = false;
            a.retries = 0;
            a.sub = kConnect;
        }
    }
    if (a.manual) {
        a.connecting = true;
        return;
    }
    if (!a.resolved) {
        a.resolved = true;
        resolveLabel(a);
        a.index = 0;
    } else if (a.retries > kTries) {
        ++a.index;
        a.retries = 0;
        a.sub = kConnect;
    }
    a.connecting = a.index < a.servers.size();
    if (a.connecting) a.server = a.servers[a.index];
}

// The failure of a step: its line, a retry after the wait, and the next try from the connect.
void stepFailed(Agent& a, const char* line, uint64_t waitMs, bool giveUp = false) {
    log(kSyslogWarning, line, a.server);
    flushSession(a);
    a.sub = kConnect;
    // Giving up sets the count to 4, past the limit, so the next event moves on from this server.
    // In the same way the fourth failure in a row cuts a 300 second wait to 1 second, as the same
    // server is not tried again.
    a.retries = giveUp ? kTries + 1 : a.retries + 1;
    retryIn(a, waitMs == 300000 && a.retries > kTries ? 1000 : waitMs);
}

const char kConnectFailed[] = "TCP connect to server %s port %d failed";
const char kSslFailed[] = "SSL connect to server %s port %d failed";
const char kWriteFailed[] = "Write assessment data to server %s port %d failed";
const char kReadFailed[] = "Read response from server %s port %d failed";

void connectStep(Agent& a) {
    vx::sockaddr_storage to{};
    const bool v6 = vx::inet_pton(vx::AF_INET6, a.server.c_str(), &reinterpret_cast<vx::sockaddr_in6&>(to).sin6_addr) == 1;
    int length;
    if (v6) {
        auto& s6 = reinterpret_cast<vx::sockaddr_in6&>(to);
        s6.sin6_len = sizeof s6;
        s6.sin6_family = vx::AF_INET6;
        s6.sin6_port = vx::htons(kServerPort);
        length = sizeof s6;
    } else {
        auto& s4 = reinterpret_cast<vx::sockaddr_in&>(to);
        // An address that reads as neither family counts as a failed connect, so it is retried and
        // passed over like a server that does not answer.
        if (vx::inet_pton(vx::AF_INET, a.server.c_str(), &s4.sin_addr) != 1) {
            stepFailed(a, kConnectFailed, failureWait());
            return;
        }
        s4.sin_len = sizeof s4;
        s4.sin_family = vx::AF_INET;
        s4.sin_port = vx::htons(kServerPort);
        length = sizeof s4;
    }
    if (zkNetSocket(v6 ? vx::AF_INET6 : vx::AF_INET, vx::SOCK_STREAM, 0, &a.socket) != ZK_ST_OK) {
        a.socket = nullptr;
        stepFailed(a, kConnectFailed, failureWait());
        return;
    }
    zkNetSetNonBlocking(a.socket, 1);
    const zkStatus_t s = zkNetConnect(a.socket, reinterpret_cast<vx::sockaddr*>(&to), length);
    if (s == ZK_ST_IN_PROGRESS) {
        retryIn(a, 30000);
        a.sub = kConnectPending;
        // A socket becomes writable when the connect ends, well or badly; connectDone reads which.
        // The timer armed above limits the wait to 30 seconds.
        a.want = ZK_MODE_WRITE;
        return;
    }
    if (s != ZK_ST_OK) {
        stepFailed(a, kConnectFailed, failureWait());
        return;
    }
    log(kSyslogInfo, "TCP connect to server %s port %d successful", a.server);
    a.sub = kConnected;
}

// A connect under way ended: its outcome from the socket's error.
void connectDone(Agent& a) {
    int error = 0;
    vx::socklen_t length = sizeof error;
    if (vx::getsockopt(a.socket->fd, vx::SOL_SOCKET, vx::SO_ERROR, &error, &length) != 0 || error != 0) {
        stepFailed(a, kConnectFailed, failureWait());
        return;
    }
    a.want = 0;
    log(kSyslogInfo, "TCP connect to server %s port %d successful", a.server);
    a.sub = kConnected;
}

// TLS may have to read during a write and write during a read, so the direction comes from the
// error and not from the step.
uint32_t wantOf(int sslError) { return sslError == SSL_ERROR_WANT_WRITE ? ZK_MODE_WRITE : ZK_MODE_READ; }

void handshakeStep(Agent& a) {
    // The first entry creates the SSL object; an entry after a wait goes on with the same one. A
    // handshake that fails outright gives up on the server at once, while one that runs out of
    // time in steps uses up one try.
    if (!a.ssl && !newConnection(a)) {
        stepFailed(a, kSslFailed, failureWait(), true);
        return;
    }
    const int r = SSL_connect(a.ssl);
    const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(a.ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        retryIn(a, 30000);
        a.sub = kHandshakePending;
        a.want = wantOf(e);
        return;
    }
    if (r != 1) {
        stepFailed(a, kSslFailed, failureWait(), true);
        return;
    }
    log(kSyslogInfo, "SSL Connect to server %s port %d successful", a.server);
    a.want = 0;
    a.sub = kHandshakeDone;
}

void writeStep(Agent& a) {
    if (!a.built) {
        a.written = 0;
        if (!makeRequest(a)) {
            stepFailed(a, kWriteFailed, 300000);
            return;
        }
    }
    while (a.written < a.request.size()) {
        // OpenSSL wants an interrupted write repeated with the same data and length. That holds
        // here because request and written stay untouched until bytes have gone out.
        const int r = SSL_write(a.ssl, a.request.data() + a.written, int(a.request.size() - a.written));
        if (r > 0) {
            a.written += size_t(r);
            continue;
        }
        const int e = SSL_get_error(a.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            retryIn(a, 120000);
            a.sub = kWritePending;
            a.want = wantOf(e);
            return;
        }
        // Clearing built makes the next connection ask for a fresh request, which also sets
        // written back to 0.
        a.built = false;
        stepFailed(a, kWriteFailed, 300000);
        return;
    }
    log(kSyslogInfo, "Write assessment data to server %s port %d successful", a.server);
    a.want = 0;
    a.got = 0;
    a.sub = kWritten;
}

void readStep(Agent& a) {
    // The 12 bytes may come in parts. A server that closes early makes SSL_read return 0 or less
    // and ends as a failed read.
    while (a.got < kAnswerBytes) {
        const int r = SSL_read(a.ssl, a.answer + a.got, int(kAnswerBytes - a.got));
        if (r > 0) {
            a.got += size_t(r);
            continue;
        }
        const int e = SSL_get_error(a.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            retryIn(a, 120000);
            a.sub = kReadPending;
            a.want = wantOf(e);
            return;
        }
        a.built = false;
        stepFailed(a, kReadFailed, 300000);
        return;
    }
    log(kSyslogInfo, "Read response from server %s port %d successful", a.server);
    zkTimerCancel(a.retryTimer);
    // A refusal is a full answer too: connecting goes false in both cases, so no further server is
    // tried.
    a.succeeded = accepted(a.answer);
    if (a.succeeded) rememberConnectedAddress(a);
    a.connecting = false;
    a.want = 0;
}

// One pass over the sub-states, as far as they get at once.
void steps(Agent& a, Event event) {
    if (event == kTimer) {
        // A step under way took too long.
        switch (a.sub) {
        case kConnectPending: stepFailed(a, kConnectFailed, failureWait()); return;
        case kHandshakePending: stepFailed(a, kSslFailed, failureWait()); return;
        case kWritePending: a.built = false; stepFailed(a, kWriteFailed, 300000); return;
        case kReadPending: a.built = false; stepFailed(a, kReadFailed, 300000); return;
        default: break;
        }
    }
    for (int guard = 0; guard < 8 && a.connecting; ++guard) {
        const int before = a.sub;
        switch (a.sub) {
        case kConnect:
            // After a failure the retry timer or a new start has to begin the connect; a socket
            // event must not cut the pause short.
            if (event == kSocket) return;
            connectStep(a);
            break;
        case kConnectPending:
            if (event != kSocket) return;
            connectDone(a);
            break;
        case kConnected:
        case kHandshakePending: handshakeStep(a); break;
        case kHandshakeDone:
        case kWritePending: writeStep(a); break;
        case kWritten:
        case kReadPending: readStep(a); break;
        default: return;
        }
        // Waiting for the socket or a timer, or the step failed.
        if (a.sub == before || a.sub == kConnect || a.sub == kConnectPending) return;
        // The event that started the pass is used up, and the next step runs as if the socket were
        // ready. A step that has just become pending is thus tried once more; a second wait leaves
        // sub unchanged and ends the pass.
        event = kSocket;
    }
}

// zkdapAgentHandleAssessment
void handleAssessment(Agent& a, Event event) {
    setStatus(kAssessing, "");
    if (event == kStart) {
        initAssessment(a);
        a.sub = kConnect;
    }
    chooseServer(a);
    if (a.connecting && a.retries <= kTries) steps(a, event);
    if (a.connecting) return;   // the socket or the retry timer goes on
    setStatus(a.succeeded ? kSucceeded : failedCode(), a.server.substr(0, 45));
    tcpSyslogFormat(0, a.succeeded ? kSyslogInfo : kSyslogWarning,
                    a.succeeded ? "Device assessment with configuration server success"
                                : "Device assessment with configuration server failed");
    resetToReady(a);
}

// zkdapAgentHandleEvent
void handleEvent(Agent& a, Event event) {
    // At rest only a start goes further, and any other event just cleans up. During an assessment
    // a start begins it again from the manual address, a stop drops it, and socket and timer
    // events carry it on.
    if (a.main == 0) {
        if (event != kStart) {
            resetToReady(a);
            return;
        }
        if (!canStepToAssessment(a)) return;
        a.main = 1;
        handleAssessment(a, kStart);
        return;
    }
    if (event == kStop) resetToReady(a);
    else handleAssessment(a, event);
}

// A table change starts a new assessment if the changed entry is the one the last accepted
// connection used and still holds its address. An empty text means there is no such connection on
// record.
bool holdsConnectedAddress(uint32_t index) {
    AddressRecord r{};
    if (dmGetStruct(zkdapAgentConnectedIP, &r, sizeof r, 0) < 0 || !r.text[0] || r.number != index) return false;
    uint8_t e[kV6EntryBytes] = {}, mine[16] = {};
    return dmGetStruct(cKeyTcpIpv6Addresses, e, sizeof e, index) >= 0 && vx::inet_pton(vx::AF_INET6, r.text, mine) == 1 &&
           std::memcmp(e, mine, 16) == 0;
}

// The event of a change record, or -1 for none.
int eventOf(Agent& a, const zkEventRecord_t& e) {
    switch (e.key) {
    case pellKeyTcpConfigTCPIPState: return e.value == 1 ? kStart : e.value == 2 ? kStop : -1;
    case pellKeyTcpConfigIP: return e.value != 0 ? kStart : -1;
    case cKeyTcpIpv6Addresses: return holdsConnectedAddress(e.element) ? kStart : -1;
    case pellKeyInterfaceState: return e.value == kInterfaceUp ? kStart : kStop;
    case printerlink::key::kBpState: return e.value == kPrinterReady ? kStart : e.value == kPrinterGone ? kStop : -1;
    case zkdapAgentAnnounceState:
        if (e.value != 0) return kStart;
        // Written before the stop is handled, so that resetToReady finds a final status and leaves
        // it.
        setStatus(kDisabled, "");
        return kStop;
    case zkdapAgentManualAddr: return kStart;
    case cKeySslCertificate:
    // Just noted: the context is rebuilt for the next connection, and no assessment starts because
    // of it.
    case cKeyTlsTrustedCaCert: a.certChanged = true; return -1;
    case cKeySslEncryptStrength: a.strengthChanged = true; return -1;
    default: return -1;
    }
}

// One list serves registering and unregistering. A key that eventOf handles must be in it, or no
// record for it arrives.
const uint32_t kKeys[] = {pellKeyTcpConfigIP,      pellKeyTcpConfigTCPIPState, pellKeyInterfaceState,
                          printerlink::key::kBpState, zkdapAgentAnnounceState, zkdapAgentManualAddr,
                          cKeySslCertificate,      cKeyTlsTrustedCaCert,       cKeyTcpIpv6Addresses,
                          cKeySslEncryptStrength};

// Also runs after a partly failed start, so whatever was not opened must still be null.
void closeResources(Agent& a) {
    flushSession(a);
    freeContext(a);
    if (a.events) {
        for (uint32_t k : kKeys) zkEventUnregister(a.events, k);
        zkEventClose(a.events);
    }
    for (brantle_resource_t** t : {&a.retryTimer, &a.readyTimer})
        if (*t) zkTimerClose(*t);
    a.events = a.retryTimer = a.readyTimer = nullptr;
}

void agentMain(void* argument) {
    Agent& a = *static_cast<Agent*>(argument);
    std::srand(unsigned(tickGet()));
    while (zkHandleCreate(&a.handle) != ZK_ST_OK) taskDelay(sysClkRateGet());
    if (zkEventOpen(&a.events) != ZK_ST_OK || zkTimerOpen(&a.retryTimer, 0) != ZK_ST_OK ||
        zkTimerOpen(&a.readyTimer, 0) != ZK_ST_OK) {
        kkprintf("pellZkdapAgent: no change records or timers\n");
        closeResources(a);
        return;
    }
    for (uint32_t k : kKeys) zkEventRegister(a.events, k);
    // A card that is up already when the agent starts is assessed without waiting for a change.
    handleEvent(a, kStart);
    for (;;) {
        // The set is built anew in each round, since the socket and the direction it waits for
        // change between rounds.
        zkHandleClearAllResources(a.handle);
        zkHandleAddResourceMode(a.handle, a.events, ZK_MODE_READ);
        zkHandleAddResourceMode(a.handle, a.retryTimer, ZK_MODE_READ);
        zkHandleAddResourceMode(a.handle, a.readyTimer, ZK_MODE_READ);
        if (a.socket && a.want) zkHandleAddResourceMode(a.handle, a.socket, a.want);
        if (zkBlock(a.handle, nullptr) != ZK_ST_OK) {
            closeResources(a);
            return;
        }
        // What became ready, taken before anything is handled: the handlers re-arm the timers.
        const bool socketReady = a.socket && a.want && zkHandleQueryResource(a.handle, a.socket, a.want);
        const bool retryFired = discovery::expired(a.handle, a.retryTimer);
        const bool readyFired = discovery::expired(a.handle, a.readyTimer);
        // When socket and timer are ready together the socket wins and its time limit is
        // cancelled; a step that must wait again arms it anew.
        if (socketReady) {
            zkTimerCancel(a.retryTimer);
            handleEvent(a, kSocket);
        } else if (retryFired) {
            a.want = 0;
            handleEvent(a, kTimer);
        }
        if (zkHandleQueryResource(a.handle, a.events, ZK_MODE_READ)) {
            zkEventRecord_t e{};
            while (zkEventRead(a.events, &e) == ZK_ST_OK) {
                const int event = eventOf(a, e);
                if (event >= 0) handleEvent(a, Event(event));
            }
        }
        if (readyFired) handleEvent(a, kStart);
    }
}

// Passes when both keys can be read, which needs createKeys to have made them.
int moduleTest(void) {
    uint32_t v = 0;
    AddressRecord r{};
    return dmGetUint32(zkdapAgentAnnounceState, &v, 0) >= 0 && dmGetStruct(zkdapAgentCurrentStatus, &r, sizeof r, 0) >= 0
               ? 0 : -1;
}

}  // namespace

}  // namespace zkdap

extern "C" {

// The keys are made here, apart from the start of the task that reads them and registers for their
// changes. A failure is printed but does not stop the start.
int brantle_zkdapAgentAppInit(void) {
    if (zkdap::createKeys() != 0) kkprintf("ZKDAP Agent: not every key could be made\n");
    zkLogModuleRegister(&zkdap::g_logModule, "ZKDAP Agent", zkdap::moduleTest);
    return 0;
}

int brantle_zkdapAgentAppActv(void) {
    return discovery::startTaskOnce<zkdap::Agent>("pellZkdapAgent", zkdap::kPriority, zkdap::kStack,
                                                  zkdap::agentMain);
}

}  // extern "C"
