// The SSL client proxy's TLS: the context of a connection, the non-blocking handshake on the
// server socket, the check of the server's certificate, and the data through TLS.
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "config/keys/security_keys.h"
#include "platform/ezj/ezj.h"
#include "security/proxy/proxy_conn.h"
#include "security/proxy/proxy_net.h"
#include "security/sec_keys.h"
#include "security/sec_verify.h"
#include "security/security.h"

namespace sproxy {

namespace {

enum : uint8_t { kOk = 0, kBadCa = 5, kBadP12 = 6, kBadPass = 7, kFailed = 8, kCertReturn = 17 };
constexpr int kRelayRecords = 10;
constexpr size_t kRecordBytes = 16384;

int connectionIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

X509* parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return der.empty() ? nullptr : d2i_X509(nullptr, &p, long(der.size()));
}

// spi_cert_verify_callback: the library has checked the path and the identity; the dates are
// checked here, at the time the client gave or by the printer's clock.
int verifyCallback(int ok, X509_STORE_CTX* store) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    Conn* c = ssl ? static_cast<Conn*>(SSL_get_ex_data(ssl, connectionIndex())) : nullptr;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (ok && cert && c) {
        const int date = c->time ? sec::dateCode(cert, int64_t(c->time)) : secUtils_validateCertificateDate(cert);
        if (date != 0) {
            X509_STORE_CTX_set_error(store, date == -16 || date == -15 ? X509_V_ERR_CERT_NOT_YET_VALID
                                            : date == -1            ? X509_V_ERR_UNSPECIFIED
                                                                    : X509_V_ERR_CERT_HAS_EXPIRED);
            ok = 0;
        }
    }
    if (!ok && c && c->keepCert && !c->kept && X509_STORE_CTX_get_error_depth(store) == 0) {
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        if (leaf && X509_up_ref(leaf) == 1) c->kept = leaf;
    }
    return ok;
}

// A store of the certificates, each of which ends a path (as the installed CA does).
X509_STORE* storeOf(const std::vector<Bytes>& certificates) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    for (const Bytes& der : certificates) {
        X509* x = parse(der);
        if (x) X509_STORE_add_cert(store, x);
        X509_free(x);
    }
    X509_STORE_set_flags(store, X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// The client certificate and its key into the context: kOk, or the answer of the part that
// failed (6 the certificate, 7 the key).
uint8_t useIdentity(SSL_CTX* ctx, const Bytes& cert, const Bytes& key) {
    if (cert.empty() || SSL_CTX_use_certificate_ASN1(ctx, int(cert.size()), cert.data()) != 1) return kBadP12;
    const unsigned char* p = key.data();
    EVP_PKEY* pkey = key.empty() ? nullptr : d2i_AutoPrivateKey(nullptr, &p, long(key.size()));
    const bool ok = pkey && SSL_CTX_use_PrivateKey(ctx, pkey) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(pkey);
    return ok ? kOk : kBadPass;
}

// The context of one TLS start: the answer byte when it cannot be made (kOk when it is).
uint8_t makeContext(Conn& c, bool verify) {
    if (!c.p12.empty() && !c.havePass) return kBadP12;
    if (c.havePass && c.p12.empty()) return kBadPass;
    c.ctx = zjSslClientCtxNew();
    if (!c.ctx) return kFailed;
    SSL_CTX_set_options(c.ctx, SSL_OP_NO_TICKET | SSL_OP_TLS_BLOCK_PADDING_BUG);
    SSL_CTX_set_session_cache_mode(c.ctx, SSL_SESS_CACHE_OFF);
    // The client's own certificate, else the card's: the card's identity only for clients on
    // the card itself.
    if (!c.p12Cert.empty()) {
        const uint8_t used = useIdentity(c.ctx, c.p12Cert, c.p12Key);
        if (used != kOk) return used;
    } else if (c.local) {
        const Bytes cert = sec::readBinary(cKeySslCertificate);
        const uint8_t used = cert.empty() ? kOk : useIdentity(c.ctx, cert, sec::readBinary(cKeySslKeys));
        if (used != kOk) return used;
    }
    if (!verify) {
        SSL_CTX_set_verify(c.ctx, SSL_VERIFY_NONE, nullptr);
        return kOk;
    }
    // The trust: the shared store, else the connection's own CA, else the card's trusted CA
    // (which the card's client context already holds).
    if (c.useShared && !sharedStore().empty()) SSL_CTX_set_cert_store(c.ctx, storeOf(sharedStore()));
    else if (!c.ca.empty()) SSL_CTX_set_cert_store(c.ctx, storeOf({c.ca}));
    else if (sec::readBinary(cKeyTlsTrustedCaCert).empty()) return kBadCa;
    SSL_CTX_set_verify(c.ctx, SSL_VERIFY_PEER, verifyCallback);
    return kOk;
}

void rememberError(Conn& c) {
    if (!c.lastError.empty()) return;   // named where the handshake ended
    const long verify = c.ssl ? SSL_get_verify_result(c.ssl) : X509_V_OK;
    const unsigned long e = ERR_peek_last_error();
    const char* text = verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                       : e                ? ERR_reason_error_string(e)
                                          : "handshake failed";
    c.lastError = text ? text : "";
    ERR_clear_error();
}

void returnCertificate(Conn& c, uint8_t first, X509* cert) {
    const int n = cert ? i2d_X509(cert, nullptr) : 0;
    if (n <= 0) {
        const uint8_t none = kCertReturn;
        answer(c, &none, 1);
        return;
    }
    Bytes out(6 + size_t(n));
    out[0] = first;
    out[1] = kCertReturn;
    out[2] = uint8_t(n >> 24);
    out[3] = uint8_t(n >> 16);
    out[4] = uint8_t(n >> 8);
    out[5] = uint8_t(n);
    unsigned char* p = out.data() + 6;
    i2d_X509(cert, &p);
    answer(c, out.data(), out.size());
}

void finishHandshake(Conn& c, bool ok) {
    c.pending = kIdle;
    const bool returning = c.sendCert || c.keepCert;
    if (ok) {
        c.mode = kTlsUp;
        if (returning) {
            X509* peer = SSL_get1_peer_certificate(c.ssl);
            returnCertificate(c, kOk, peer);
            X509_free(peer);
        } else {
            answerByte(c, kOk);
        }
    } else {
        rememberError(c);
        if (returning) returnCertificate(c, kCertReturn, c.keepCert ? c.kept : nullptr);
        else answerByte(c, kFailed);
        // The server that failed is let go: the client may describe another.
        closeServer(c);
        c.mode = kTlsFailed;
    }
    c.sendCert = c.keepCert = c.noVerify = false;
    if (c.kept) X509_free(c.kept);
    c.kept = nullptr;
}

// Waits until the server socket is ready for what TLS wants, at most until the deadline.
bool waitFor(Conn& c, int sslError, uint64_t deadline) {
    static zkHandle_t* handle = nullptr;
    if (!handle && zkHandleCreate(&handle) != ZK_ST_OK) return false;
    const uint64_t now = nowMs();
    if (now >= deadline) return false;
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    const uint64_t left = (deadline - now) / scale + 1;
    zkTimeout_t t{uint32_t(left / 1000), uint32_t(left % 1000) * 1000};
    zkHandleClearAllResources(handle);
    zkHandleAddResourceMode(handle, c.server, sslError == SSL_ERROR_WANT_WRITE ? ZK_MODE_WRITE : ZK_MODE_READ);
    return zkBlock(handle, &t) == ZK_ST_OK;
}

}  // namespace

std::vector<Bytes>& sharedStore() {
    static std::vector<Bytes> store;
    return store;
}

void clearSessions() {
    // Sessions are not kept: every TLS start makes a full handshake and checks the server anew.
}

void freeTls(Conn& c) {
    if (c.ssl) SSL_free(c.ssl);
    if (c.ctx) SSL_CTX_free(c.ctx);
    if (c.kept) X509_free(c.kept);
    c.ssl = nullptr;
    c.ctx = nullptr;
    c.kept = nullptr;
}

void startTls(Conn& c, uint8_t request) {
    freeTls(c);
    c.lastError.clear();
    c.keepCert = request == 102;
    c.noVerify = request == 103;
    const uint8_t made = makeContext(c, !c.noVerify);
    if (made != kOk) {
        freeTls(c);
        c.keepCert = c.noVerify = false;
        answerByte(c, made);
        return;
    }
    c.ssl = SSL_new(c.ctx);
    BIO* bio = c.ssl ? zjSslSocketBio(c.server->fd) : nullptr;
    if (!bio || !SSL_set_ex_data(c.ssl, connectionIndex(), &c) || !zjSslSetServerIdentity(c.ssl, c.identity.c_str())) {
        BIO_free(bio);
        c.lastError = "out of memory";
        finishHandshake(c, false);
        return;
    }
    SSL_set_bio(c.ssl, bio, bio);
    if (!c.name.empty()) SSL_set_tlsext_host_name(c.ssl, c.name.c_str());
    c.pending = kHandshaking;
    c.deadline = nowMs() + kStepMs;
    handshakeStep(c, false);
}

void handshakeStep(Conn& c, bool timedOut) {
    if (timedOut) {
        c.lastError = "timed out";
        finishHandshake(c, false);
        return;
    }
    const int r = SSL_connect(c.ssl);
    if (r == 1) {
        finishHandshake(c, true);
        return;
    }
    const int e = SSL_get_error(c.ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        c.want = e == SSL_ERROR_WANT_WRITE ? ZK_MODE_WRITE : ZK_MODE_READ;
        return;
    }
    finishHandshake(c, false);
}

bool tlsSend(Conn& c, const uint8_t* data, size_t length) {
    const uint64_t deadline = nowMs() + kStepMs;
    while (length > 0) {
        const int r = SSL_write(c.ssl, data, int(length));
        if (r > 0) {
            data += r;
            length -= size_t(r);
            continue;
        }
        const int e = SSL_get_error(c.ssl, r);
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !waitFor(c, e, deadline)) {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

bool tlsRelay(Conn& c) {
    uint8_t buffer[kRecordBytes];
    for (int k = 0; k < kRelayRecords; ++k) {
        const int r = SSL_read(c.ssl, buffer, sizeof buffer);
        if (r > 0) {
            answer(c, buffer, size_t(r));
            continue;
        }
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
        ERR_clear_error();
        return false;
    }
    return true;
}

}  // namespace sproxy
