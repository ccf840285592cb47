#include "config/ciphers/cipher_evp.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace ciphers {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

constexpr unsigned char kZeroIv[16] = {};

int digest(const EVP_MD* md, const uint8_t* data, size_t length, uint8_t* out) {
    unsigned int n = 0;
    return EVP_Digest(data, length, out, &n, md, nullptr) == 1 ? 0 : -1;
}

}  // namespace

int aes256Cbc(bool encrypt, bool padding, const uint8_t key[32], const uint8_t* in, size_t length,
              uint8_t* out, int* outLength) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return -1;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, kZeroIv, encrypt ? 1 : 0) != 1) return -1;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &n, in, int(length)) != 1) return -1;
    if (EVP_CipherFinal_ex(ctx.get(), out + n, &tail) != 1) return -1;
    *outLength = n + tail;
    return 0;
}

int sha256(const uint8_t* data, size_t length, uint8_t digestOut[32]) {
    return digest(EVP_sha256(), data, length, digestOut);
}

int sha512(const uint8_t* data, size_t length, uint8_t digestOut[64]) {
    return digest(EVP_sha512(), data, length, digestOut);
}

int randomBytes(uint8_t* out, size_t length) { return RAND_bytes(out, int(length)) == 1 ? 0 : -1; }

void randomMix(const uint8_t* data, size_t length) { RAND_add(data, int(length), 0.0); }

}  // namespace ciphers
