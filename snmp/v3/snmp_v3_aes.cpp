// CFB128-AES-128 privacy of the USM (RFC 3826) through OpenSSL's EVP interface, registered
// with the engine beside its own DES.
#include <atomic>
#include <cstring>

#include <openssl/evp.h>

#include "snmp/v3/snmp_v3_dm.h"

namespace {

// The salt: one more for every encryption. The workers encrypt at the same time, so the
// counter is taken atomically; privacy parameters never repeat under one key, and across
// restarts the boots in the IV keep the IV unique.
std::atomic<uint64_t> aesSalt{0};

void makeIv(uint8_t* iv, uint32_t boots, uint32_t time, const uint8_t* params) {
    for (int i = 0; i < 4; ++i) {
        iv[i] = static_cast<uint8_t>(boots >> (24 - 8 * i));
        iv[4 + i] = static_cast<uint8_t>(time >> (24 - 8 * i));
    }
    std::memcpy(iv + 8, params, 8);
}

int crypt(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t length, uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return -1;
    int n = 0, f = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + n, &f) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && static_cast<size_t>(n + f) == length ? 0 : -1;
}

SNMP_PRIV_T v3_priv_aes = {nullptr, {10, {1, 3, 6, 1, 6, 3, 10, 1, 2, 4}}, USM_PRIV_AES, v3_priv_aes_size,
                           v3_priv_aes_encode, v3_priv_aes_decode, 16, 8};

}  // namespace

extern "C" {

// CFB is a stream mode: the cipher text is exactly as long as the plain text.
size_t v3_priv_aes_size(void*, size_t length) { return length; }

int v3_priv_aes_encode(const uint8_t* key, void*, uint32_t boots, const uint8_t* plain, size_t length,
                       uint8_t* privParams, uint8_t* cipher, uint32_t time) {
    uint64_t salt = aesSalt.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < 8; ++i) privParams[i] = static_cast<uint8_t>(salt >> (56 - 8 * i));
    uint8_t iv[16];
    makeIv(iv, boots, time, privParams);
    return crypt(true, key, iv, plain, length, cipher);
}

int v3_priv_aes_decode(const uint8_t* key, void*, const uint8_t* cipher, size_t length, const uint8_t* privParams,
                       uint8_t* plain, uint32_t boots, uint32_t time) {
    uint8_t iv[16];
    makeIv(iv, boots, time, privParams);
    return crypt(false, key, iv, cipher, length, plain);
}

int SNMP_Priv_Add_AES(void) { return SNMP_Priv_Add(&v3_priv_aes); }

}  // extern "C"
