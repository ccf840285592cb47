// The card's one way into the TLS library: its start and release, the server context with the
// card's defaults, the allowed protocol versions and the cipher lists by strength.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "config/dm/dm.h"
#include "config/keys/security_keys.h"
#include "security/security.h"
#include "stack/sockets/sockets.h"

namespace {

std::mutex g_libraryLock;
int g_users = 0;

// Bits of cKeySslProtocols.
constexpr uint32_t kTls10 = 0x2, kTls11 = 0x4, kTls12 = 0x8;

// The lists of each strength. The library no longer has ciphers below "medium" (no export,
// single-DES, RC4 or 3DES suites), so the three lists of names alone would offer the same
// suites: medium also leaves out the SHA-1 record MAC, and high also suites without forward
// secrecy.
const char* const kLists[] = {
    "ALL:!SSLv2:!EXPORT:!DH:!aNULL:!eNULL:!PSK:@STRENGTH",
    "ALL:!SSLv2:!EXPORT:!LOW:!DH:!aNULL:!eNULL:!PSK:!SHA1:@STRENGTH",
    "ALL:!SSLv2:!EXPORT:!LOW:!MEDIUM:!DH:!aNULL:!eNULL:!PSK:!3DES:!SHA1:!kRSA:@STRENGTH",
};

uint32_t protocols() {
    uint32_t v = 0xe;
    if (dmGetUint32(cKeySslProtocols, &v, 0) < 0) return 0;
    return v;
}

// The lowest security level that lets the allowed versions and the loaded key work: the
// library refuses TLS 1.0 and 1.1, keys under 2048 bits and SHA-1 signatures above level 0.
int securityLevelFor(SSL_CTX* ctx, bool applyProtocols) {
    const uint32_t v = applyProtocols ? protocols() : 0;
    if (v & (kTls10 | kTls11)) return 0;
    if (!applyProtocols) return 0;   // the versions are the library's: the oldest peers may come
    X509* cert = SSL_CTX_get0_certificate(ctx);
    if (cert) {
        EVP_PKEY* key = X509_get0_pubkey(cert);
        if (key && EVP_PKEY_get_bits(key) < 2048) return 0;
        const int nid = X509_get_signature_nid(cert);
        if (nid == NID_sha1WithRSAEncryption || nid == NID_md5WithRSAEncryption) return 0;
    }
    return 2;
}

// The version a client hello gets: the newest it offers, with TLS 1.3 counted as TLS 1.2.
int helloVersion(SSL* ssl) {
    int best = int(SSL_client_hello_get0_legacy_version(ssl));
    const unsigned char* ext = nullptr;
    size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &ext, &length) == 1 && length >= 1 &&
        size_t(ext[0]) + 1 <= length) {
        best = 0;
        for (size_t i = 1; i + 1 < size_t(ext[0]) + 1; i += 2) {
            const int version = ext[i] << 8 | ext[i + 1];
            if (version <= TLS1_3_VERSION && version > best) best = version;
        }
    }
    return best >= TLS1_2_VERSION ? TLS1_2_VERSION : best;
}

int refuseMissingVersion(SSL* ssl, int* alert, void* arg) {
    const uint32_t allowed = uint32_t(reinterpret_cast<uintptr_t>(arg));
    const int version = helloVersion(ssl);
    const uint32_t bit = version == TLS1_VERSION ? kTls10 : version == TLS1_1_VERSION ? kTls11 : version == TLS1_2_VERSION ? kTls12 : 0;
    if (bit & allowed) return SSL_CLIENT_HELLO_SUCCESS;
    *alert = SSL_AD_PROTOCOL_VERSION;
    return SSL_CLIENT_HELLO_ERROR;
}

constexpr size_t kCipherTextBytes = 2046;
char g_cipherText[kCipherTextBytes];

// The text holds the cipher as a whole entry (a name inside a longer one does not count).
bool listed(const std::string& text, const char* name) {
    const std::string entry = std::string(name) + ":";
    for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1))
        if (at == 0 || text[at - 1] == ';') return true;
    return false;
}

// Adds an entry of each cipher of the list not yet in the text, with the strength letters.
void addCiphers(std::string* text, SSL_CTX* ctx, const char* list, const char* letters) {
    SSL_CTX_set_security_level(ctx, 0);
    if (SSL_CTX_set_cipher_list(ctx, list) != 1) return;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const char* name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
        if (!name || listed(*text, name)) continue;
        const std::string entry = std::string(name) + ":" + letters + ";";
        if (text->size() + entry.size() >= kCipherTextBytes) return;   // whole entries only
        *text += entry;
    }
}

constexpr int kErrWouldBlock = 70, kErrTryAgain = 11;

// ---- a BIO over the firmware's sockets ----

int socketOf(BIO* b) { return int(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bioWrite(BIO* b, const char* data, int length) {
    BIO_clear_retry_flags(b);
    const long n = vx::send(socketOf(b), data, size_t(length), 0);
    if (n < 0 && (errno == kErrWouldBlock || errno == kErrTryAgain)) BIO_set_retry_write(b);
    return int(n);
}

int bioRead(BIO* b, char* data, int length) {
    BIO_clear_retry_flags(b);
    const long n = vx::recv(socketOf(b), data, size_t(length), 0);
    if (n < 0 && (errno == kErrWouldBlock || errno == kErrTryAgain)) BIO_set_retry_read(b);
    return int(n);
}

long bioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "firmware socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, [](BIO* b) {
            BIO_set_init(b, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

}  // namespace

extern "C" {

BIO* zjSslSocketBio(int socket) {
    BIO* bio = BIO_new(socketMethod());
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(socket)));
    return bio;
}

void getSSLCiphers(void) {
    std::string text;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx) {
        addCiphers(&text, ctx, kLists[2], "LMH");
        addCiphers(&text, ctx, kLists[1], "LM");
        addCiphers(&text, ctx, kLists[0], "L");
        SSL_CTX_free(ctx);
    }
    std::lock_guard<std::mutex> hold(g_libraryLock);
    std::memcpy(g_cipherText, text.c_str(), text.size() + 1);
}

const char* getSSLCipherStrengh(void) {
    std::lock_guard<std::mutex> hold(g_libraryLock);
    return g_cipherText;
}

int zjSslInit(void) {
    std::lock_guard<std::mutex> hold(g_libraryLock);
    // The library sets itself up and takes its own locks: counting the users is all that is left.
    if (g_users++ == 0) OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    return 1;
}

int zjSslRelease(void) {
    std::lock_guard<std::mutex> hold(g_libraryLock);
    if (g_users == 0) return 0;
    // The library cannot be started again once cleaned up: the last user only clears the
    // thread's error queue.
    if (--g_users == 0) ERR_clear_error();
    return 1;
}

int isLegacyRenegotiationEnabled(void) {
    uint32_t v = 1;
    return dmGetUint32(cKeySslAllowLegacyReneg, &v, 0) >= 0 && v != 0 ? 1 : 0;
}

// Every context of the card: the library's compatibility options, and connecting to servers
// without secure renegotiation and unsafe legacy renegotiation only when the setting allows
// them. SSL 2.0 no longer exists in the library.
void zjSslApplyDefaults(SSL_CTX* ctx) {
    SSL_CTX_set_options(ctx, SSL_OP_ALL);
    const uint64_t legacy = SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION;
    if (isLegacyRenegotiationEnabled()) SSL_CTX_set_options(ctx, legacy);
    else SSL_CTX_clear_options(ctx, legacy);
}

SSL_CTX* zjSslServerCtxNew(void) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx) zjSslApplyDefaults(ctx);
    return ctx;
}

void configureSSLProtocol(SSL_CTX* ctx) {
    uint32_t v = 0;
    if (!ctx || dmGetUint32(cKeySslProtocols, &v, 0) < 0) return;
    SSL_CTX_clear_options(ctx, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3);
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
    SSL_CTX_set_client_hello_cb(ctx, nullptr, nullptr);
    switch (v) {
    case 2: case 4: case 6: case 8: case 10: case 12: case 14:
        break;
    default:
        return;   // as the library allows
    }
    // The range from the oldest to the newest version allowed; TLS 1.3 comes with TLS 1.2, a
    // setting that allows the newest version allowing its successor. The library's own
    // options would leave out everything above a version missing in between ("TLS 1.0 and
    // 1.2"), so such a version is refused when a client hello would get it.
    SSL_CTX_set_min_proto_version(ctx, (v & kTls10) ? TLS1_VERSION : (v & kTls11) ? TLS1_1_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, (v & kTls12) ? 0 : (v & kTls11) ? TLS1_1_VERSION : TLS1_VERSION);
    if ((v & kTls10) && (v & kTls12) && !(v & kTls11))
        SSL_CTX_set_client_hello_cb(ctx, refuseMissingVersion, reinterpret_cast<void*>(uintptr_t(v)));
}

const char* zjSslCipherList(uint32_t strength) {
    return strength < sizeof kLists / sizeof kLists[0] ? kLists[strength] : nullptr;
}

int zjSslApplyStrength(SSL_CTX* ctx, uint32_t strength, int applyProtocols) {
    const char* list = zjSslCipherList(strength);
    if (!ctx || !list) return 0;
    // The level first: the list is checked against it.
    SSL_CTX_set_security_level(ctx, 0);
    if (SSL_CTX_set_cipher_list(ctx, list) != 1) return 0;
    SSL_CTX_set_security_level(ctx, securityLevelFor(ctx, applyProtocols != 0));
    return 1;
}

}  // extern "C"
