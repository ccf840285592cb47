// Without settings the card uses the built-in key material. Stores written under it must stay
// readable, so its derived key is pinned here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/ciphers/ciphers.h"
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

TEST(CipherDefaults, KeyBeforeDerivationIsAllZero) {
    testsupport::TestHost::get();
    uint8_t key[SEC_AES_KEY_SIZE];
    secUtilsGetDeviceKey(key);
    EXPECT_EQ(hex(key, sizeof key), std::string(64, '0'));
}

TEST(CipherDefaults, BuiltInTableGivesThePinnedKey) {
    uint8_t seed[SEC_SEED_SIZE];
    for (int i = 0; i < SEC_SEED_SIZE; ++i) seed[i] = uint8_t(i);
    ASSERT_EQ(secUtils_generateAesKey(seed), 0);
    uint8_t key[SEC_AES_KEY_SIZE];
    secUtilsGetDeviceKey(key);
    // Computed by tools/derive_store_key.py with the built-in table.
    EXPECT_EQ(hex(key, sizeof key), "7afc5cf3484d45346b3a9aedddeca5be7d4106c14a3309261fee76e068cb60fd");
}

}  // namespace
