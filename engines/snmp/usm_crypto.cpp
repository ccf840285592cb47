// The USM's cryptography: password-to-key and key localisation, HMAC-96 digests with MD5 and
// SHA-1, the registry of privacy protocols and the engine's own CBC-DES privacy.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include "engines/snmp/snmp_v3_private.h"

namespace {

// Derives keys from passwords, makes and trims message digests, and encrypts with CBC-DES, with
// OpenSSL doing the primitives. The two password functions differ just in the digest they hand to
// one shared routine. Privacy protocols form a linked list that starts with the built-in DES
// entry; callers add to it or search it by OID or code, under one mutex. The DES entry's functions
// lead to a single cipher routine, whose algorithm is fetched from OpenSSL once, on first use.
// Failures come back as -1, 0 or null, depending on the function.
constexpr size_t kPasswordStretch = 1048576;  // RFC 3414 A.2: one megabyte of the password

// Hashes the repeated password into a digest Ku, then hashes Ku around the engine ID, so one
// password gives a different key on each engine. The key buffer must hold a whole digest: 16 bytes
// for MD5, 20 for SHA-1.
int passwordToKey(const EVP_MD* md, const uint8_t* password, size_t length, const uint8_t* engineId,
                  size_t engineIdLength, uint8_t* key) {
    // An empty password has to be refused here, because the fill loop below takes the index modulo
    // its length.
    if (!password || length == 0 || engineIdLength > SNMP_V3_ENGINE_ID_MAX) return -1;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return -1;
    uint8_t ku[EVP_MAX_MD_SIZE];
    unsigned kuLen = 0, outLen = 0;
    uint8_t block[64];
    size_t index = 0;
    bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (size_t done = 0; ok && done < kPasswordStretch; done += sizeof block) {
        // The index runs on across blocks, so the password repeats without a break: with "abc" the
        // first block ends at index 63 on 'a' and the second starts at index 64 on 'b'.
        for (uint8_t& b : block) b = password[index++ % length];
        ok = EVP_DigestUpdate(ctx, block, sizeof block) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(ctx, ku, &kuLen) == 1;
    // Localisation: H(Ku | engineID | Ku).
    ok = ok && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, ku, kuLen) == 1 &&
         EVP_DigestUpdate(ctx, engineId, engineIdLength) == 1 && EVP_DigestUpdate(ctx, ku, kuLen) == 1 &&
         EVP_DigestFinal_ex(ctx, key, &outLen) == 1;
    EVP_MD_CTX_free(ctx);
    // Ku would give the key for any engine ID, and the block holds password text, so both are
    // wiped on success and on failure.
    OPENSSL_cleanse(ku, sizeof ku);
    OPENSSL_cleanse(block, sizeof block);
    return ok ? 0 : -1;
}

const OIDC_T kAuthArcs[] = {1, 3, 6, 1, 6, 3, 10, 1, 1};
const OIDC_T kPrivArcs[] = {1, 3, 6, 1, 6, 3, 10, 1, 2};

// DES needs OpenSSL's legacy provider; the default provider is loaded beside it because
// loading any provider by hand stops OpenSSL from loading the default one by itself.
EVP_CIPHER* desCipher() {
    // The static initialiser runs once even when several threads arrive together. A null result is
    // kept as well, so a failed load is not tried again in this process.
    static EVP_CIPHER* cipher = [] {
        if (!OSSL_PROVIDER_load(nullptr, "legacy") || !OSSL_PROVIDER_load(nullptr, "default")) {
            std::fprintf(stderr, "snmp: OpenSSL's legacy provider is not loaded: CBC-DES privacy unavailable\n");
            return static_cast<EVP_CIPHER*>(nullptr);
        }
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
        if (!c) std::fprintf(stderr, "snmp: OpenSSL has no DES-CBC: CBC-DES privacy unavailable\n");
        return c;
    }();
    return cipher;
}

// Salt of DES (RFC 3414 8.1.1.1): the engine's boots and a counter, so that no two
// encryptions under one key use the same parameters, not even from workers at once.
std::atomic<uint32_t> g_desSalt{0};

int desCrypt(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t length,
             uint8_t* out) {
    EVP_CIPHER* c = desCipher();
    // Padding is switched off below, so the input must already be whole 8-byte blocks.
    if (!c || length % 8) return -1;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return -1;
    int n = 0, f = 0;
    bool ok = EVP_CipherInit_ex(ctx, c, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + n, &f) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && static_cast<size_t>(n + f) == length ? 0 : -1;
}

// Rounds up to whole DES blocks: 13 becomes 16, while 16 stays 16.
size_t desSize(void*, size_t length) { return (length + 7) / 8 * 8; }

int desEncode(const uint8_t* key, void*, uint32_t boots, const uint8_t* plain, size_t length,
              uint8_t* privParams, uint8_t* cipher, uint32_t) {
    // Relaxed order is enough, since the atomic add alone gives each caller a different value and
    // no other data depends on it.
    uint32_t counter = g_desSalt.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i) {
        // Both halves are written high byte first: boots 0x01020304 becomes 01 02 03 04 in the
        // first four bytes.
        privParams[i] = static_cast<uint8_t>(boots >> (24 - 8 * i));
        privParams[4 + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
    }
    uint8_t iv[8];
    // Key bytes 0 to 7 are the DES key and bytes 8 to 15 the pre-IV, which is XORed with the salt.
    // desDecode rebuilds the same IV from the privParams it receives.
    for (int i = 0; i < 8; ++i) iv[i] = key[8 + i] ^ privParams[i];
    size_t padded = desSize(nullptr, length);
    uint8_t buf[SNMP_MAX_PACKET_SIZE];
    // The padded size is never below the length, so this check covers the copy as well as the
    // fill.
    if (padded > sizeof buf) return -1;
    std::memset(buf, 0, padded);
    std::memcpy(buf, plain, length);
    return desCrypt(true, key, iv, buf, padded, cipher);
}

int desDecode(const uint8_t* key, void*, const uint8_t* cipher, size_t length, const uint8_t* privParams,
              uint8_t* plain, uint32_t, uint32_t) {
    uint8_t iv[8];
    for (int i = 0; i < 8; ++i) iv[i] = key[8 + i] ^ privParams[i];
    return desCrypt(false, key, iv, cipher, length, plain);
}

// The 16 and 8 agree with what the functions touch: 16 key bytes (DES key and pre-IV) and 8 bytes
// of privParams.
SNMP_PRIV_T g_des = {nullptr, {10, {1, 3, 6, 1, 6, 3, 10, 1, 2, 2}}, USM_PRIV_DES, desSize,
                     desEncode, desDecode, 16, 8};

std::mutex g_privLock;
SNMP_PRIV_T* g_privs = &g_des;

}  // namespace

namespace snmp_v3 {

// Both digests are longer than the 12 bytes kept, so the copy is always filled. The caller's out
// buffer needs room for 12.
int hmac96(int auth, const uint8_t* key, const uint8_t* msg, size_t length, uint8_t* out) {
    const EVP_MD* md = auth == USM_AUTH_MD5 ? EVP_md5() : auth == USM_AUTH_SHA ? EVP_sha1() : nullptr;
    if (!md) return -1;
    uint8_t full[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!HMAC(md, key, SNMP_Auth_Key_Length(auth), msg, length, full, &n)) return -1;
    std::memcpy(out, full, 12);
    return 0;
}

}  // namespace snmp_v3

extern "C" {

int password_to_key_md5(const uint8_t* password, size_t length, const uint8_t* engineId,
                        size_t engineIdLength, uint8_t* key) {
    return passwordToKey(EVP_md5(), password, length, engineId, engineIdLength, key);
}

int password_to_key_sha(const uint8_t* password, size_t length, const uint8_t* engineId,
                        size_t engineIdLength, uint8_t* key) {
    return passwordToKey(EVP_sha1(), password, length, engineId, engineIdLength, key);
}

// Accepts the nine fixed arcs followed by 1, 2 or 3 and returns that last arc as the code; 0 means
// the OID is not known.
int SNMP_Auth_Find(const OBJ_ID* oid) {
    if (!oid || oid->num_components != 10 ||
        std::memcmp(oid->component, kAuthArcs, sizeof kAuthArcs) != 0)
        return 0;
    OIDC_T last = oid->component[9];
    return last >= 1 && last <= 3 ? static_cast<int>(last) : 0;
}

int SNMP_Auth_Key_Length(int auth) {
    return auth == USM_AUTH_MD5 ? 16 : auth == USM_AUTH_SHA ? 20 : 0;
}

// Links the caller's own structure into the list, so it must stay alive and its next field belongs
// to the list from then on. A repeated entry or code is refused with -1.
int SNMP_Priv_Add(SNMP_PRIV_T* priv) {
    std::lock_guard<std::mutex> hold(g_privLock);
    for (SNMP_PRIV_T* p = g_privs; p; p = p->next)
        if (p == priv || p->code == priv->code) return -1;
    priv->next = g_privs;
    g_privs = priv;
    return 0;
}

// The lock covers just the walk. The returned pointer stays usable after it because entries are
// not taken out of the list.
const SNMP_PRIV_T* SNMP_Priv_Find(const OBJ_ID* oid) {
    if (!oid || oid->num_components != 10 || std::memcmp(oid->component, kPrivArcs, sizeof kPrivArcs) != 0)
        return nullptr;
    std::lock_guard<std::mutex> hold(g_privLock);
    for (SNMP_PRIV_T* p = g_privs; p; p = p->next)
        if (oidCompare(&p->oid, oid) == 0) return p;
    return nullptr;
}

const SNMP_PRIV_T* SNMP_Priv_By_Code(int code) {
    std::lock_guard<std::mutex> hold(g_privLock);
    for (SNMP_PRIV_T* p = g_privs; p; p = p->next)
        if (p->code == code) return p;
    return nullptr;
}

bool SNMP_Des_Available(void) { return desCipher() != nullptr; }

}  // extern "C"
