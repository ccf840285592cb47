// Key pairs, self-signed certificates, requests and PKCS#12 files through the crypto library.
#include "security/sec_certs.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sec {

namespace {

// Makes RSA keys, self-signed certificates, requests and PKCS#12 files, and answers questions
// about existing certificates. Keys and certificates go in and out as DER bytes: each function
// parses its input anew, works on library objects held by Own, and encodes the result again, so no
// state is kept between calls. A typical path is makeRsaKey, then makeSelfSigned or makeRequest
// with that key and a subject built by nameOf. Functions that build something report failure as an
// empty result, while the inspecting ones return false or small negative codes.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
// The deleter overload is picked by pointer type, so a new library type needs its own operator in
// Free. A null pointer is never passed to the deleter, which lets a failed library call be wrapped
// first and tested afterwards.
template <typename T>
using Own = std::unique_ptr<T, Free>;

// Written in the library's extension configuration syntax and shared by certificates and requests,
// so both ask for the same usages.
const char kExtendedUsage[] = "serverAuth, clientAuth";

// A hash value outside the list gives null, which makes the calling function return an empty
// result. The digests are the library's static objects and are not freed.
const EVP_MD* digestOf(uint32_t hash) {
    switch (hash) {
    case kSha1: return EVP_sha1();
    case kSha224: return EVP_sha224();
    case kSha256: return EVP_sha256();
    case kSha384: return EVP_sha384();
    case kSha512: return EVP_sha512();
    default: return nullptr;
    }
}

// The caller owns the result, null if the bytes do not parse. The type is passed in because the
// traditional RSA key encoding does not name its algorithm.
EVP_PKEY* keyFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
}

X509* certFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, long(der.size()));
}

bool add(X509_NAME* name, const char* field, const char* text) {
    // An empty field is left out of the name and counts as success, so optional subject fields
    // need no test by the caller.
    if (!text || !*text) return true;
    // The first -1 has the library measure the text; the second, with 0, appends the entry as a
    // new component, so the order of calls is the order in the name. The library checks lengths
    // too: a country must have two characters.
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text), -1, -1,
                                      0) == 1;
}

// Name entries of one ";"-separated list, one per non-empty element.
bool addList(X509_NAME* name, const char* field, const std::string& list) {
    size_t at = 0;
    // The bound includes size() so that the last element is handled like the others. "a;;b" gives
    // "a", an empty part that is skipped, and "b"; then at is 5, past the size 4, and the loop
    // ends.
    while (at <= list.size()) {
        size_t end = list.find(';', at);
        if (end == std::string::npos) end = list.size();
        const std::string part = list.substr(at, end - at);
        if (!part.empty() && !add(name, field, part.c_str())) return false;
        at = end + 1;
    }
    return true;
}

// A field that fills its whole array has no terminating zero, so the search for it stops at the
// array's size.
std::string bounded(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The subject in the order CN, L, ST, C, O entries, OU entries; null without a common name.
X509_NAME* nameOf(const CertSubjectName& s) {
    const std::string cn = bounded(s.commonName, sizeof s.commonName);
    if (cn.empty()) return nullptr;
    Own<X509_NAME> name(X509_NAME_new());
    // The three texts become separate OU entries, the MAC first; weakOwnCertificate later looks
    // for such an entry in the issuer. A ";" inside one of the fields splits it further, and empty
    // fields vanish in addList.
    const std::string units = bounded(s.mac, sizeof s.mac) + ";" + bounded(s.partNumber, sizeof s.partNumber) + ";" +
                              bounded(s.organizationalUnit, sizeof s.organizationalUnit);
    if (!name || !add(name.get(), "CN", cn.c_str()) ||
        !add(name.get(), "L", bounded(s.locality, sizeof s.locality).c_str()) ||
        !add(name.get(), "ST", bounded(s.state, sizeof s.state).c_str()) ||
        !add(name.get(), "C", bounded(s.country, sizeof s.country).c_str()) ||
        !addList(name.get(), "O", bounded(s.organization, sizeof s.organization)) || !addList(name.get(), "OU", units))
        return nullptr;
    // Ownership passes to the caller; on the failure path above, the half-built name is freed by
    // Own.
    return name.release();
}

Bytes toDer(X509* cert) {
    // A null output pointer makes the library allocate the buffer, which has to go back through
    // OPENSSL_free once copied.
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    if (n <= 0) return {};
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
}

Bytes keyToDer(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    const int n = i2d_PrivateKey(key, &out);
    if (n <= 0) return {};
    Bytes b(out, out + n);
    // The library's buffer holds the private key, so it is overwritten before it is released.
    OPENSSL_clear_free(out, size_t(n));
    return b;
}

// A random positive serial of 63 bits: a certificate made again must not repeat the old one's
// issuer and serial, which clients that saw the old one refuse.
bool setSerial(X509* cert) {
    uint8_t bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    // The top bit is cleared to keep the number positive, and the lowest bit of this first byte is
    // set so that it is never zero and the serial always has eight bytes. 0x80 becomes 0x00, then
    // 0x01; 0xfe becomes 0x7e, then 0x7f.
    bytes[0] &= 0x7f;
    bytes[0] |= 0x01;
    Own<BIGNUM> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    // The number is written into the certificate's own serial object, so the returned pointer must
    // not be freed.
    return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

// Letters, digits, hyphens and dots only: a name that could not be a DNS name is left out.
bool validHostName(const char* name) {
    // 253 characters is the longest DNS name in text form. No name at all gives false as well,
    // which makes makeSelfSigned leave the alternative name out.
    if (!name || !*name || std::strlen(name) > 253) return false;
    // The name is later put into extension configuration text, where a comma would start another
    // entry, so the narrow character set also keeps it a single value.
    for (const char* p = name; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.') return false;
    return true;
}

}  // namespace

// Reads the "YYYY-MM-DD HH:MM UTC" layout and checks its form and zone, not the ranges, which are
// dateValid's task. "1970-01-02 00:00 UTC" gives 86400.
bool dateToTime(const char* text, int64_t* out) {
    if (!text) return false;
    char y[5], mo[3], d[3], h[3], mi[3], zone[4];
    if (std::sscanf(text, "%4s-%2s-%2s %2s:%2s %3s", y, mo, d, h, mi, zone) != 6 || std::strcmp(zone, "UTC") != 0)
        return false;
    std::tm t{};
    // A tm counts years from 1900 and months from 0, so March 2024 is 124 and 2. timegm carries
    // excess days over: 31 February 2023 would become 3 March.
    t.tm_year = std::atoi(y) - 1900;
    t.tm_mon = std::atoi(mo) - 1;
    t.tm_mday = std::atoi(d);
    t.tm_hour = std::atoi(h);
    t.tm_min = std::atoi(mi);
    // The texts are UTC: a conversion in local time would shift the validity by the zone.
    *out = int64_t(timegm(&t));
    return true;
}

bool dateValid(const char* text) {
    char y[5], mo[3], d[3], h[3], mi[3], zone[4];
    if (!text || std::strlen(text) != 20 ||
        std::sscanf(text, "%4s-%2s-%2s %2s:%2s %3s", y, mo, d, h, mi, zone) != 6 || std::strcmp(zone, "UTC") != 0)
        return false;
    const int year = std::atoi(y), month = std::atoi(mo), day = std::atoi(d), hour = std::atoi(h), minute = std::atoi(mi);
    // The month has to be checked before it serves as an index into kDays.
    if (year < 1960 || year > 9999 || month < 1 || month > 12 || hour > 23 || minute > 59 || day < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 29 February passes in 2024 and 2000 but not in 2100, which divides by 100 and not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

Bytes makeRsaKey(int bits) {
    if (bits < 1) return {};
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    EVP_PKEY* key = nullptr;
    // The order is fixed: the key size can only be set on a context already initialised for key
    // generation. A size the library refuses ends here too, with an empty result.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1)
        return {};
    Own<EVP_PKEY> owned(key);
    return keyToDer(key);
}

Bytes makeSelfSigned(const Bytes& keyPair, const CertSubjectName& subject, const char* start, const char* end,
                     uint32_t hash, const char* hostName) {
    int64_t from = 0, to = 0;
    const EVP_MD* md = digestOf(hash);
    Own<EVP_PKEY> key(keyFromDer(keyPair));
    Own<X509_NAME> name(nameOf(subject));
    Own<X509> cert(X509_new());
    // One test covers all parts because each is already owned: whichever failed, the others are
    // freed on return.
    if (!md || !key || !name || !cert || !dateToTime(start, &from) || !dateToTime(end, &to)) return {};
    X509V3_CTX v3;
    // The certificate is given as issuer and subject alike, since it signs itself.
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_ext_key_usage, kExtendedUsage);
    // The version value 2 means v3, which extensions require. The same name goes in as subject and
    // issuer, which is what certificateType later recognises as self-signed.
    bool ok = X509_set_version(cert.get(), 2) == 1 && setSerial(cert.get()) &&
              ASN1_TIME_set(X509_getm_notBefore(cert.get()), time_t(from)) &&
              ASN1_TIME_set(X509_getm_notAfter(cert.get()), time_t(to)) &&
              X509_set_subject_name(cert.get(), name.get()) == 1 && X509_set_issuer_name(cert.get(), name.get()) == 1 &&
              X509_set_pubkey(cert.get(), key.get()) == 1 && ext && X509_add_ext(cert.get(), ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not the chain above got that
    // far.
    X509_EXTENSION_free(ext);
    // An unusable host name is no failure: the certificate is made without the alternative name.
    if (ok && validHostName(hostName)) {
        const std::string alt = std::string("DNS:") + hostName;
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, alt.c_str());
        ok = san && X509_add_ext(cert.get(), san, -1) == 1;
        X509_EXTENSION_free(san);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // later change would make it invalid.
    ok = ok && X509_sign(cert.get(), key.get(), md) > 0;
    return ok ? toDer(cert.get()) : Bytes{};
}

std::string makeRequest(const Bytes& keyPair, const CertSubjectName& subject, uint32_t hash, size_t limit) {
    const EVP_MD* md = digestOf(hash);
    Own<EVP_PKEY> key(keyFromDer(keyPair));
    Own<X509_NAME> name(nameOf(subject));
    Own<X509_REQ> req(X509_REQ_new());
    if (!md || !key || !name || !req) return {};
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, kExtendedUsage);
    // Version value 0 (v1): the only one requests know; CAs refuse any other.
    bool ok = exts && ext && sk_X509_EXTENSION_push(exts, ext) > 0 && X509_REQ_set_version(req.get(), 0) == 1 &&
              X509_REQ_set_subject_name(req.get(), name.get()) == 1 && X509_REQ_set_pubkey(req.get(), key.get()) == 1 &&
              X509_REQ_add_extensions(req.get(), exts) == 1 && X509_REQ_sign(req.get(), key.get(), md) > 0;
    // A pushed extension belongs to the stack, and pop_free releases both. The request holds its
    // own encoded copy by then.
    if (exts) sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    else X509_EXTENSION_free(ext);
    Own<BIO> bio(BIO_new(BIO_s_mem()));
    if (!ok || !bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) return {};
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &text);
    // The text must be shorter than the limit, so that it fits into limit bytes with a terminating
    // zero: a limit of 1000 allows 999 characters.
    if (n <= 0 || size_t(n) >= limit) return {};
    return std::string(text, size_t(n));
}

// Returns 0 for no certificate (empty, or a first byte of zero), -1 for bytes that do not parse, 1
// when subject and issuer are equal and 2 otherwise. Only the names are compared; the signature is
// not verified.
int certificateType(const Bytes& der) {
    if (der.empty() || der[0] == 0) return 0;
    Own<X509> cert(certFromDer(der));
    if (!cert) return -1;
    return X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())) == 0 ? 1 : 2;
}

// Compares the certificate's public key with the public part of the key pair; input that does not
// parse counts as no match.
bool certMatchesKey(const Bytes& certDer, const Bytes& keyPair) {
    Own<X509> cert(certFromDer(certDer));
    Own<EVP_PKEY> key(keyFromDer(keyPair));
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

bool certIsCa(const Bytes& certDer) {
    Own<X509> cert(certFromDer(certDer));
    // X509_check_ca also accepts certificates without basic constraints, such as self-signed v1
    // ones. The flag test drops those, so the extension must be there and name a CA.
    return cert && X509_check_ca(cert.get()) > 0 && (X509_get_extension_flags(cert.get()) & EXFLAG_BCONS);
}

// Returns -2 if unparsable, -1 without basic constraints, 0 if they name no CA and 1 if they do.
// The version, if wanted, is set in all cases but -2, and counts from 1 as people do.
int caConstraint(const Bytes& certDer, int* version) {
    Own<X509> cert(certFromDer(certDer));
    if (!cert) return -2;
    if (version) *version = int(X509_get_version(cert.get())) + 1;
    const uint32_t flags = X509_get_extension_flags(cert.get());
    if (!(flags & EXFLAG_BCONS)) return -1;
    return (flags & EXFLAG_CA) ? 1 : 0;
}

// Kind 2 selects MD5 and gives 32 hex digits; any other value selects SHA-1 and gives 40. The
// digest covers the whole DER certificate, and the digits have no separators.
std::string fingerprint(const Bytes& certDer, int kind) {
    Own<X509> cert(certFromDer(certDer));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || X509_digest(cert.get(), kind == 2 ? EVP_md5() : EVP_sha1(), md, &n) != 1) return {};
    std::string out;
    char hex[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", md[i]);
        out += hex;
    }
    return out;
}

int modulusBytes(const Bytes& keyPair) {
    Own<EVP_PKEY> key(keyFromDer(keyPair));
    // The size is in bytes: 256 for a 2048-bit key.
    return key ? EVP_PKEY_get_size(key.get()) : -1;
}

bool weakOwnCertificate(const Bytes& certDer, const char* macHex) {
    Own<X509> cert(certFromDer(certDer));
    if (!cert) return false;
    X509_NAME* issuer = X509_get_issuer_name(cert.get());
    bool own = false;
    // Each search starts after the last hit, so every OU entry of the issuer is looked at; a
    // negative index ends the loop.
    for (int i = -1; (i = X509_NAME_get_index_by_NID(issuer, NID_organizationalUnitName, i)) >= 0;) {
        const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, i));
        // The length is compared first, so memcmp never reads past a shorter entry. macHex must
        // supply 12 characters in the same letter case as in the certificate.
        if (ASN1_STRING_length(s) == 12 && std::memcmp(ASN1_STRING_get0_data(s), macHex, 12) == 0) own = true;
    }
    if (!own) return false;
    const int nid = X509_get_signature_nid(cert.get());
    const bool weakDigest = nid == NID_md2WithRSAEncryption || nid == NID_md4WithRSAEncryption ||
                            nid == NID_md5WithRSAEncryption || nid == NID_sha1WithRSAEncryption;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    // Either reason is enough: a 1024-bit key signed with SHA-256 gives true, a 2048-bit key with
    // SHA-256 false. If the key cannot be decoded, the digest alone decides.
    return weakDigest || (key && EVP_PKEY_get_bits(key) < 2048);
}

int fromPkcs12(const Bytes& file, const char* pass, Bytes* keyPair, Bytes* cert, size_t limit) {
    const unsigned char* p = file.data();
    Own<PKCS12> p12(d2i_PKCS12(nullptr, &p, long(file.size())));
    if (!p12) return -6;
    // The MAC is checked first, which tells a wrong password (-3) from a file that is not PKCS#12
    // (-6). A file without a MAC also ends in -3.
    if (PKCS12_verify_mac(p12.get(), pass, -1) != 1) return -3;
    EVP_PKEY* key = nullptr;
    X509* x = nullptr;
    if (PKCS12_parse(p12.get(), pass, &key, &x, nullptr) != 1) return -3;
    // Both are owned before the tests, so a file with only one of the two does not leak it.
    Own<EVP_PKEY> ownedKey(key);
    Own<X509> ownedCert(x);
    if (!key) return -5;
    if (!x) return -4;
    *keyPair = keyToDer(key);
    *cert = toDer(x);
    // The outputs are already written when a size test fails, so callers may use them only after a
    // return of 0. A size equal to the limit still passes.
    if (keyPair->empty() || keyPair->size() > limit) return -9;
    if (cert->empty() || cert->size() > limit) return -8;
    return 0;
}

Bytes toPkcs12(const Bytes& certDer, const Bytes& keyPair, const char* pass) {
    Own<X509> cert(certFromDer(certDer));
    Own<EVP_PKEY> key(keyFromDer(keyPair));
    if (!cert || !key) return {};
    // 3DES and a SHA-1 MAC: the algorithms that older importers still read.
    Own<PKCS12> p12(PKCS12_create(pass, "card", key.get(), cert.get(), nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                  NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0));
    // Creation also fails when the key does not belong to the certificate, so a mismatched pair
    // gives an empty result.
    if (!p12) return {};
    unsigned char* out = nullptr;
    const int n = i2d_PKCS12(p12.get(), &out);
    if (n <= 0) return {};
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
}

}  // namespace sec
