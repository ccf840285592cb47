// The stored-password cipher: one 32-byte block under a working key made from a random
// internal key and the card's identity.
#include <atomic>
#include <cstring>

#include "config/ciphers/cipher_evp.h"
#include "config/ciphers/cipher_keys.h"
#include "config/ciphers/ciphers.h"

namespace {

constexpr size_t kCounterOffset = 40;
std::atomic<uint32_t> g_intKeyCalls{0};

void addWord(uint8_t* p, uint32_t v) {
    uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    w += v;
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(w >> (8 * i));
}

int block(bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out) {
    if (!key || !in || !out) return -1;
    int n = 0;
    if (ciphers::aes256Cbc(encrypt, false, key, in, EPL_BLOCK_SIZE, out, &n) != 0) return -1;
    return n == EPL_BLOCK_SIZE ? 0 : -1;
}

}  // namespace

extern "C" {

int eplGenerateIntKey(uint8_t* key) {
    if (!key) return -1;
    uint8_t raw[EPL_INT_KEY_SIZE], once[EPL_INT_KEY_SIZE];
    if (ciphers::randomBytes(raw, sizeof raw) != 0) return -1;
    addWord(raw + kCounterOffset, ++g_intKeyCalls);
    ciphers::addLanCounters(raw + kCounterOffset);
    int rc = ciphers::sha512(raw, sizeof raw, once) == 0 && ciphers::sha512(once, sizeof once, key) == 0 ? 0 : -1;
    memset(raw, 0, sizeof raw);
    memset(once, 0, sizeof once);
    return rc;
}

void eplDeriveWorkingKey(const uint8_t* internalKey, const uint8_t* mac, const uint8_t* partNumber,
                         uint8_t* workingKey) {
    uint8_t u[EPL_WORK_KEY_SIZE] = {};
    for (int i = 0; i < EPL_MAC_SIZE; ++i) u[i] = uint8_t(mac[i] ^ partNumber[i]);
    for (int i = EPL_MAC_SIZE; i < EPL_PART_NUMBER_SIZE; ++i) u[i] = partNumber[i];
    for (int i = 0; i < EPL_WORK_KEY_SIZE; ++i)
        workingKey[i] = uint8_t(internalKey[i] ^ internalKey[16 + i] ^ u[i]);
}

int eplValidateKey(const uint8_t* key) {
    bool zeros = true, ones = true;
    for (int i = 0; i < 4; ++i) {
        zeros = zeros && key[i] == 0x00;
        ones = ones && key[i] == 0x01;
    }
    return zeros || ones ? -1 : 0;
}

int eplEncipherBlock(const uint8_t* workingKey, const uint8_t* plain, uint8_t* out) {
    return block(true, workingKey, plain, out);
}

int eplDecipherBlock(const uint8_t* workingKey, const uint8_t* enciphered, uint8_t* out) {
    return block(false, workingKey, enciphered, out);
}

}  // extern "C"
