// The checks of the certificates the card's TLS clients meet: validity against the printer's
// clock (the card's own clock is no calendar), and the installed trusted CA certificate as the
// one anchor of a path, also when it is an intermediate CA.
#include <cstring>
#include <ctime>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "config/dm/dm.h"
#include "config/keys/security_keys.h"
#include "printerlink/printerlink.h"
#include "security/sec_keys.h"
#include "security/sec_verify.h"
#include "security/security.h"

namespace sec {

namespace {

// The printer's date-and-time object and how long one request may take (microseconds).
const uint32_t kClockOid[] = {1, 1, 2, 17};
constexpr uint32_t kClockTimeout = 120000000;
constexpr uint32_t kClockBytes = 8;

X509* parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return der.empty() ? nullptr : d2i_X509(nullptr, &p, long(der.size()));
}

bool sameCertificate(X509* a, const Bytes& der) {
    X509* b = parse(der);
    if (!b) return false;
    unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
    unsigned na = 0, nb = 0;
    const bool same = X509_digest(a, EVP_sha1(), da, &na) == 1 && X509_digest(b, EVP_sha1(), db, &nb) == 1 &&
                      na == nb && std::memcmp(da, db, na) == 0;
    X509_free(b);
    return same;
}

// The card's TLS clients check dates themselves (the library is told not to): a certificate
// the printer's clock refuses ends the path.
int verifyCallback(int ok, X509_STORE_CTX* store) {
    if (!ok) return 0;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    const int date = cert ? secUtils_validateCertificateDate(cert) : 0;
    if (date == 0) return 1;
    X509_STORE_CTX_set_error(store, date == -16 || date == -15 ? X509_V_ERR_CERT_NOT_YET_VALID
                                    : date == -1            ? X509_V_ERR_UNSPECIFIED
                                                            : X509_V_ERR_CERT_HAS_EXPIRED);
    return 0;
}

}  // namespace

bool decodePrinterClock(const uint8_t* v, size_t length, int64_t* out) {
    if (length < 7) return false;
    const int year = 2000 + v[0], month = v[1], day = v[2], hour = v[4], minute = v[5], second = v[6];
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    *out = int64_t(timegm(&t));
    return true;
}

int dateCode(X509* cert, int64_t now) {
    const time_t at = time_t(now);
    const int start = X509_cmp_time(X509_get0_notBefore(cert), const_cast<time_t*>(&at));
    const int end = X509_cmp_time(X509_get0_notAfter(cert), const_cast<time_t*>(&at));
    if (end == 0) return -17;
    if (end < 0) return -18;
    if (start == 0) return -15;
    if (start > 0) return -16;
    return 0;
}

}  // namespace sec

using namespace sec;

extern "C" {

int secUtils_validateCertificateDate(X509* cert) {
    uint32_t enforce = 0;
    if (dmGetUint32(cKeySslRtcEnforce, &enforce, 0) < 0) enforce = 0;
    if (enforce == 2) return 0;
    if (enforce > 2) return -1;
    uint8_t value[32] = {};
    const int n = printerlink::bpPmlGet(kClockOid, 4, value, sizeof value, kClockTimeout);
    int64_t now = 0;
    if (n < int(kClockBytes) - 1 || !decodePrinterClock(value, size_t(n), &now)) return enforce == 1 ? -1 : 0;
    return cert ? dateCode(cert, now) : 0;
}

int isInterMediateCAInUse(X509* cert) {
    const Bytes ca = readBinary(cKeyTlsTrustedCaCert);
    if (!cert || ca.empty() || !sameCertificate(cert, ca)) return -1;
    return int(u32(cKeySslCaType, 0));
}

SSL_CTX* zjSslClientCtxNew(void) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    zjSslApplyDefaults(ctx);
    configureSSLProtocol(ctx);
    if (!zjSslApplyStrength(ctx, u32(cKeySslEncryptStrength, 0), 1)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    X509* ca = parse(readBinary(cKeyTlsTrustedCaCert));
    unsigned long flags = X509_V_FLAG_NO_CHECK_TIME;
    if (ca) {
        X509_STORE_add_cert(store, ca);
        // An installed intermediate CA ends a path by itself: it is the store's only certificate.
        if (isInterMediateCAInUse(ca) == 1) flags |= X509_V_FLAG_PARTIAL_CHAIN;
        X509_free(ca);
    }
    X509_STORE_set_flags(store, flags);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
    return ctx;
}

}  // extern "C"
