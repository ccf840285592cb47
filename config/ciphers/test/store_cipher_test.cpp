// The store cipher, checked from outside: the key from an independent derivation script, the
// ciphertext deciphered by the openssl command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "config/ciphers/ciphers.h"
#include "host/kernel/host_internal.h"
#include "tests/support/test_host.h"

namespace {

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

std::string testTable() {
    std::string t;
    for (int i = 0; i < SEC_KEY_TABLE_ENTRIES * SEC_DIGEST_SIZE; ++i) {
        char b[3];
        snprintf(b, sizeof b, "%02x", (i * 37 + 11) & 0xFF);
        t += b;
    }
    return t;
}
const std::string kFallbackHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The settings are in place before the key material is first read.
class CipherSettings : public ::testing::Environment {
public:
    void SetUp() override {
        testsupport::TestHost::get();
        host::setSetting("store_cipher.key_table", testTable());
        host::setSetting("store_cipher.fallback_key", kFallbackHex);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CipherSettings);

std::string tempFile(const std::string& name, const uint8_t* data, size_t n) {
    std::string path = testsupport::TestHost::get().stateDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(n));
    return path;
}

std::string opensslDecipher(const std::string& keyHex, const std::string& path) {
    return run("openssl enc -d -aes-256-cbc -K " + keyHex + " -iv " + std::string(32, '0') + " -in " + path +
               " 2>&1");
}

// Tests of this file run in order: the first one sees no derived key yet.
TEST(StoreCipher, BeforeAnySeedTheFallbackKeyFromTheSettingsIsUsed) {
    uint8_t header[SEC_STORE_HEADER_SIZE] = {};
    memcpy(header, "SECSTORE_1.0", 13);
    for (int i = 0; i < SEC_SEED_SIZE; ++i) header[SEC_STORE_SEED_OFFSET + i] = uint8_t(i + 1);
    EXPECT_EQ(secUtilsCryptoInitFromHeader(header, sizeof header), 0);
    EXPECT_EQ(secUtilsCryptoInitFromHeader(header, 40), 0);
    uint8_t key[SEC_AES_KEY_SIZE];
    secUtilsGetDeviceKey(key);
    EXPECT_EQ(hex(key, sizeof key), kFallbackHex);
    const char plain[] = "stored before the secure store existed";
    uint8_t out[128];
    int n = 0;
    ASSERT_EQ(secUtils_encryptData(reinterpret_cast<const uint8_t*>(plain), out, int(strlen(plain)), &n), 0);
    EXPECT_EQ(n, 48);
    EXPECT_EQ(opensslDecipher(kFallbackHex, tempFile("fallback.bin", out, size_t(n))), plain);
}

TEST(StoreCipher, OutputDeciphersWithOpensslUnderTheIndependentlyDerivedKey) {
    uint8_t header[SEC_STORE_HEADER_SIZE] = {};
    memcpy(header, "SECSTORE_1.1", 13);
    uint8_t seed[SEC_SEED_SIZE];
    for (int i = 0; i < SEC_SEED_SIZE; ++i) seed[i] = uint8_t(i * 29 + 3);
    memcpy(header + SEC_STORE_SEED_OFFSET, seed, sizeof seed);
    ASSERT_EQ(secUtilsCryptoInitFromHeader(header, sizeof header), 0);

    std::string script = std::string(ZJ_SOURCE_DIR) + "/tools/derive_store_key.py";
    std::string keyHex = run("python3 " + script + " --key-table " + testTable() + " --seed " + hex(seed, sizeof seed));
    while (!keyHex.empty() && keyHex.back() == '\n') keyHex.pop_back();
    uint8_t key[SEC_AES_KEY_SIZE];
    secUtilsGetDeviceKey(key);
    ASSERT_EQ(keyHex, hex(key, sizeof key));

    struct Row {
        const char* name;
        size_t length;
    };
    const Row rows[] = {{"one byte", 1}, {"a whole block", 16}, {"a store", 47983}, {"the largest input", SEC_MAX_DATA}};
    for (const Row& r : rows) {
        std::string plain(r.length, '\0');
        for (size_t i = 0; i < r.length; ++i) plain[i] = char('a' + i % 26);
        std::string out(r.length + 16, '\0');
        int n = 0;
        ASSERT_EQ(secUtils_encryptData(reinterpret_cast<const uint8_t*>(plain.data()),
                                       reinterpret_cast<uint8_t*>(out.data()), int(r.length), &n),
                  0)
            << r.name;
        EXPECT_EQ(size_t(n), (r.length / 16 + 1) * 16) << r.name;
        std::string path = tempFile("cipher.bin", reinterpret_cast<const uint8_t*>(out.data()), size_t(n));
        EXPECT_TRUE(opensslDecipher(keyHex, path) == plain) << r.name;
        if (n > SEC_MAX_DATA) continue;   // one call deciphers at most that much
        std::string back(size_t(n), '\0');
        int m = 0;
        ASSERT_EQ(secUtils_decryptData(reinterpret_cast<const uint8_t*>(out.data()),
                                       reinterpret_cast<uint8_t*>(back.data()), n, &m),
                  0);
        back.resize(size_t(m));
        EXPECT_TRUE(back == plain) << r.name;
    }
}

TEST(StoreCipher, RefusedInputs) {
    std::string big(SEC_MAX_DATA + 1, 'x');
    std::string out(big.size() + 32, '\0');
    int n = 12345;
    EXPECT_EQ(secUtils_encryptData(reinterpret_cast<const uint8_t*>(big.data()),
                                   reinterpret_cast<uint8_t*>(out.data()), int(big.size()), &n),
              -1);
    EXPECT_EQ(n, 12345);
    // A block that deciphers to a wrong padding gives no length.
    uint8_t plain[16] = "fifteen bytes!!";
    uint8_t enc[32];
    ASSERT_EQ(secUtils_encryptData(plain, enc, 15, &n), 0);
    enc[31] ^= 0x5A;
    uint8_t back[32];
    int m = 777;
    EXPECT_EQ(secUtils_decryptData(enc, back, 32, &m), -1);
    EXPECT_EQ(m, 777);
}

TEST(StoreCipher, DigestCoversTheWholeInput) {
    uint8_t a[64] = {}, b[64] = {};
    b[63] = 1;
    uint8_t da[32], db[32];
    ASSERT_EQ(secUtils_SHA256(a, 64, da), 0);
    ASSERT_EQ(secUtils_SHA256(b, 64, db), 0);
    EXPECT_NE(hex(da, 32), hex(db, 32));
    // The digest of "abc", so the call hashes exactly what it is given.
    ASSERT_EQ(secUtils_SHA256(reinterpret_cast<const uint8_t*>("abc"), 3, da), 0);
    EXPECT_EQ(hex(da, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(secUtils_SHA256(a, SEC_MAX_DATA + 1, da), -1);
    // Indexes past the table wrap.
    secUtils_getMagicVal(3, da);
    secUtils_getMagicVal(19, db);
    EXPECT_EQ(hex(da, 32), hex(db, 32));
}

TEST(StoreCipher, NewSeedsDiffer) {
    uint8_t s1[SEC_SEED_SIZE], s2[SEC_SEED_SIZE];
    ASSERT_EQ(secUtils_initSeedKey(s1), 0);
    ASSERT_EQ(secUtils_initSeedKey(s2), 0);
    EXPECT_NE(hex(s1, sizeof s1), hex(s2, sizeof s2));
}

TEST(StoreCipher, KeyMaterialNeverReachesTheConsole) {
    std::string console = testsupport::TestHost::get().console();
    EXPECT_EQ(console.find(testTable().substr(0, 32)), std::string::npos);
    EXPECT_EQ(console.find(kFallbackHex), std::string::npos);
}

}  // namespace
