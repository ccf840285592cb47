// The utility operations that the pages, the forms and the other TLS users call by key.
#include <cstring>

#include <openssl/crypto.h>

#include "config/keys/security_keys.h"
#include "security/sec_keys.h"
#include "security/security.h"

using namespace sec;

namespace {

// Buffer is both input and output: length counts the PKCS#12 bytes in it, size is the room for the
// result. A nonzero code from fromPkcs12 is returned as it is, with buffer unchanged.
int fromPkcs12Into(const char* pass, uint8_t* buffer, int length, int size, bool wantKey) {
    if (!buffer || length <= 0 || size <= 0) return -6;
    const Bytes file(buffer, buffer + length);
    Bytes keyPair, cert;
    const int rc = fromPkcs12(file, pass ? pass : "", &keyPair, &cert, size_t(size));
    int out = rc;
    if (rc == 0) {
        const Bytes& part = wantKey ? keyPair : cert;
        // Clears the whole room, so buffer must really hold size bytes. With size 4096 and a part
        // of 1200, bytes 1200 to 4095 end as zero.
        std::memset(buffer, 0, size_t(size));
        std::memcpy(buffer, part.data(), part.size());
        out = int(part.size());
    }
    // Runs on failure and for the certificate call too, since the private key is unpacked either
    // way.
    OPENSSL_cleanse(keyPair.data(), keyPair.size());
    return out;
}

}  // namespace

extern "C" {

int secUtils_deleteInfo(uint32_t key, uint32_t) { return clearItem(key) ? 1 : 0; }

int secUtils_getCertFingerPrint(uint32_t key, char* out, int outSize, int kind) {
    const Bytes cert = readBinary(key);
    if (cert.empty() || !out) return -1;
    const std::string hex = fingerprint(cert, kind);
    // The text needs room for its terminating zero: 40 characters fit an outSize of 41, not 40.
    if (hex.empty() || int(hex.size()) >= outSize) return -1;
    std::memcpy(out, hex.c_str(), hex.size() + 1);
    return int(hex.size());
}

int secUtils_getCertificateType(uint32_t key) {
    // Tells a failed read, which gives -1, from the type certificateType finds.
    bool ok = true;
    const Bytes cert = readBinary(key, &ok);
    return ok ? certificateType(cert) : -1;
}

int secUtils_getRSAModulusSize(uint32_t key) { return modulusBytes(readBinary(key)); }

int secUtils_convertKeyPairFromPKCS12(const char* pass, uint8_t* buffer, int length, int size) {
    return fromPkcs12Into(pass, buffer, length, size, true);
}

int secUtils_convertCertFromPKCS12(const char* pass, uint8_t* buffer, int length, int size) {
    return fromPkcs12Into(pass, buffer, length, size, false);
}

int secUtils_convertASN1ToPKCS12(uint32_t certKey, uint32_t keyPairKey, const char* pass, uint8_t* out, int outSize) {
    // Export needs the setting to be exactly 1 and a password that is not empty.
    if (u32(cKeySslCanExportPrivateKey, 0) != 1 || !pass || !*pass || !out) return -1;
    Bytes keys = readBinary(keyPairKey);
    const Bytes file = toPkcs12(readBinary(certKey), keys, pass);
    // Wiped before the size check, so both returns below leave no key bytes in this copy.
    OPENSSL_cleanse(keys.data(), keys.size());
    if (file.empty() || int(file.size()) > outSize) return -1;
    std::memcpy(out, file.data(), file.size());
    return int(file.size());
}

}  // extern "C"
