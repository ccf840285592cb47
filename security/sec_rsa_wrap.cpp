// The card's RSA key for secrets a manager sends wrapped: its public half for the manager, and
// the private decryption of what comes back (PKCS#1 v1.5 padding).
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "security/sec_certs.h"
#include "security/sec_keys.h"
#include "security/security.h"

using namespace sec;

namespace {

EVP_PKEY* keyOf(uint32_t key) {
    Bytes der = readBinary(key);
    const unsigned char* p = der.data();
    EVP_PKEY* k = der.empty() ? nullptr : d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
    OPENSSL_cleanse(der.data(), der.size());
    return k;
}

}  // namespace

extern "C" {

int secUtils_getPublicKey(uint32_t key, uint8_t* out, int size) {
    EVP_PKEY* k = keyOf(key);
    if (!k) return -1;
    // The PKCS#1 RSAPublicKey structure.
    unsigned char* der = nullptr;
    int n = i2d_PublicKey(k, &der);
    EVP_PKEY_free(k);
    int rc = -1;
    if (n > 0 && n <= size && out) {
        std::memcpy(out, der, size_t(n));
        rc = n;
    }
    OPENSSL_free(der);
    return rc;
}

int secUtils_rsaPrivKeyDecrypt(uint32_t key, const uint8_t* cipher, int length, uint8_t* clear, int size) {
    EVP_PKEY* k = keyOf(key);
    if (!k || !cipher || length <= 0 || length > EVP_PKEY_get_size(k) || !clear) {
        EVP_PKEY_free(k);
        return -1;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k, nullptr);
    size_t n = size_t(size);
    int rc = -1;
    if (ctx && EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_decrypt(ctx, clear, &n, cipher, size_t(length)) > 0)
        rc = int(n);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(k);
    return rc;
}

}  // extern "C"
