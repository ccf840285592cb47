// The administrator password and the other secrets in the key table: stored only enciphered, under a working key
// that is rebuilt after each start from the stored internal key and the card's identity.
#include <algorithm>
#include <cstring>

#include "config/ciphers/cipher_keys.h"
#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/web_keys.h"

namespace {

constexpr size_t kPartTextMax = 64;

bool allZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

struct Wipe {
    uint8_t* p;
    size_t n;
    ~Wipe() { memset(p, 0, n); }
};

}  // namespace

namespace ciphers {

void addLanCounters(uint8_t* p) {
    static constexpr uint32_t kCounters[] = {0x080c0201, 0x080c0202, 0x080c0203, 0x080c0204,
                                             0x080c0301, 0x080c0302, 0x080c0303, 0x080c0304};
    uint32_t sum = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    for (uint32_t key : kCounters) {
        uint32_t value = 0;
        if (dmGetUint32(key, &value, 0) >= 0) sum += value;
    }
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(sum >> (8 * i));
}

int deriveForAddress(const uint8_t* internalKey, const uint8_t* mac, uint8_t* workingKey) {
    char text[kPartTextMax] = {};
    int length = dmGetString(cKeyBrPartNum, text, sizeof text, 0);
    if (length < 0) return length;
    uint8_t part[EPL_PART_NUMBER_SIZE] = {};
    memcpy(part, text, std::min(strnlen(text, sizeof text), sizeof part));
    eplDeriveWorkingKey(internalKey, mac, part, workingKey);
    return int(std::min<size_t>(strnlen(text, sizeof text), sizeof part));
}

}  // namespace ciphers

extern "C" {

int eplGenerateAesKey(const uint8_t* internalKey, uint8_t* workingKey) {
    uint8_t mac[EPL_MAC_SIZE] = {};
    int rc = dmGetStruct(cKeyMacAddress, mac, sizeof mac, 0);
    if (rc < 0) return rc;
    return ciphers::deriveForAddress(internalKey, mac, workingKey);
}

int eplPasswordSet(const char* password, int length) {
    // Only EPL_PASSWORD_MAX characters come back: a longer password could never be given again.
    if (!password || length < 0 || length > EPL_PASSWORD_MAX) return -1;
    return eplSecretSet(cKeyTcpPasswordEnciphered, password, length);
}

int eplPasswordGet(char* output, int* length) {
    return eplSecretGet(cKeyTcpPasswordEnciphered, output, EPL_PASSWORD_MAX + 1, length);
}

int eplSecretSet(uint32_t blockKey, const char* text, int length) {
    if (!text || length < 0 || length > EPL_SECRET_MAX) return -1;
    uint8_t work[EPL_WORK_KEY_SIZE], internal[EPL_INT_KEY_SIZE];
    Wipe w1{work, sizeof work}, w2{internal, sizeof internal};
    int rc = dmGetStruct(cKeyTcpPasswordWorkingKey, work, sizeof work, 0);
    if (rc < 0) return rc;
    if (allZero(work, sizeof work)) {
        rc = dmGetStruct(cKeyTcpPasswordInternalKey, internal, sizeof internal, 0);
        if (rc < 0) return rc;
        if (allZero(internal, sizeof internal) && eplGenerateIntKey(internal) != 0) return -1;
        rc = eplGenerateAesKey(internal, work);
        if (rc < 0) return rc;
        if (eplValidateKey(work) != 0) {
            if (eplGenerateIntKey(internal) != 0) return -1;
            rc = eplGenerateAesKey(internal, work);
            if (rc < 0) return rc;
        }
        rc = dmSetStruct(cKeyTcpPasswordInternalKey, internal, sizeof internal, 0);
        if (rc < 0) return rc;
        rc = dmSetStruct(cKeyTcpPasswordWorkingKey, work, sizeof work, 0);
        if (rc < 0) return rc;
    }
    uint8_t plain[EPL_BLOCK_SIZE] = {}, enciphered[EPL_BLOCK_SIZE];
    Wipe w3{plain, sizeof plain};
    memcpy(plain, text, std::min<size_t>(size_t(length), sizeof plain));
    if (eplEncipherBlock(work, plain, enciphered) != 0) return -1;
    return dmSetStruct(blockKey, enciphered, sizeof enciphered, 0);
}

int eplSecretGet(uint32_t blockKey, char* output, int size, int* length) {
    if (!output || !length || size < 1) return -1;
    uint8_t enciphered[EPL_BLOCK_SIZE];
    int rc = dmGetStruct(blockKey, enciphered, sizeof enciphered, 0);
    if (rc < 0) return rc;
    output[0] = '\0';
    *length = 0;
    if (allZero(enciphered, sizeof enciphered)) return rc;
    uint8_t work[EPL_WORK_KEY_SIZE], internal[EPL_INT_KEY_SIZE], plain[EPL_BLOCK_SIZE];
    Wipe w1{work, sizeof work}, w2{internal, sizeof internal}, w3{plain, sizeof plain};
    rc = dmGetStruct(cKeyTcpPasswordWorkingKey, work, sizeof work, 0);
    if (rc < 0) return rc;
    if (allZero(work, sizeof work)) {
        rc = dmGetStruct(cKeyTcpPasswordInternalKey, internal, sizeof internal, 0);
        if (rc < 0) return rc;
        int derived = eplGenerateAesKey(internal, work);
        if (derived < 0) return derived;
    }
    if (eplDecipherBlock(work, enciphered, plain) != 0) return -1;
    size_t n = strnlen(reinterpret_cast<const char*>(plain), std::min<size_t>(size_t(size) - 1, sizeof plain));
    memcpy(output, plain, n);
    output[n] = '\0';
    *length = int(n);
    return rc;
}

int eplIdentityChanged(const uint8_t* previousMac) {
    // Every block under the working key is enciphered again; a block that is not made (yet)
    // or holds nothing is left alone.
    const uint32_t blocks[] = {cKeyTcpPasswordEnciphered, cKeyWebProxyPasswordEnciphered};
    uint8_t enciphered[2][EPL_BLOCK_SIZE], work[EPL_WORK_KEY_SIZE], internal[EPL_INT_KEY_SIZE];
    uint8_t plain[EPL_BLOCK_SIZE];
    Wipe w1{work, sizeof work}, w2{internal, sizeof internal}, w3{plain, sizeof plain};
    bool held[2] = {};
    for (int i = 0; i < 2; ++i) {
        int rc = dmGetStruct(blocks[i], enciphered[i], EPL_BLOCK_SIZE, 0);
        if (rc < 0 && i == 0) return rc;
        held[i] = rc >= 0 && !allZero(enciphered[i], EPL_BLOCK_SIZE);
    }
    if (!held[0] && !held[1]) return 0;
    int rc = dmGetStruct(cKeyTcpPasswordWorkingKey, work, sizeof work, 0);
    if (rc < 0) return rc;
    rc = dmGetStruct(cKeyTcpPasswordInternalKey, internal, sizeof internal, 0);
    if (rc < 0) return rc;
    // No working key made in this run: the old one comes from the address that was in use.
    if (allZero(work, sizeof work)) {
        if (!previousMac) return 0;
        rc = ciphers::deriveForAddress(internal, previousMac, work);
        if (rc < 0) return rc;
    }
    uint8_t fresh[EPL_WORK_KEY_SIZE];
    Wipe w4{fresh, sizeof fresh};
    rc = eplGenerateAesKey(internal, fresh);
    if (rc < 0) return rc;
    for (int i = 0; i < 2; ++i) {
        if (!held[i]) continue;
        if (eplDecipherBlock(work, enciphered[i], plain) != 0) return -1;
        if (eplEncipherBlock(fresh, plain, enciphered[i]) != 0) return -1;
    }
    rc = dmSetStruct(cKeyTcpPasswordWorkingKey, fresh, sizeof fresh, 0);
    if (rc < 0) return rc;
    for (int i = 0; i < 2; ++i)
        if (held[i] && (rc = dmSetStruct(blocks[i], enciphered[i], EPL_BLOCK_SIZE, 0)) < 0) return rc;
    return rc;
}

}  // extern "C"
