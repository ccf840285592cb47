// The persistent store across the derivation of the device key: its own program, because the
// key stays derived for the rest of the process.
#include <gtest/gtest.h>

#include <cstring>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm_store_format.h"

namespace {

using dm::StoreWriter;
using Elements = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> bytes(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text) + 1);
}

TEST(StoreFormat, AFileOfTheFallbackKeyIsReadOnceTheDeviceKeyExists) {
    secUtilsKeyMaterialInit();
    StoreWriter w(dm::kStoreCapacity);
    w.append(0x98010002, Elements{bytes("kept across the new key")});
    const std::vector<uint8_t> plain = w.finish();
    const std::vector<uint8_t> underFallback = dm::encipherStore(plain);
    uint8_t seed[SEC_SEED_SIZE];
    ASSERT_EQ(secUtils_initSeedKey(seed), 0);
    ASSERT_EQ(secUtils_generateAesKey(seed), 0);
    bool fallback = false;
    EXPECT_EQ(dm::decodeStoreFile(underFallback, dm::kStoreCapacity, &fallback), plain);
    EXPECT_TRUE(fallback);
    const std::vector<uint8_t> underDevice = dm::encipherStore(plain);
    EXPECT_NE(underDevice, underFallback);
    EXPECT_EQ(dm::decodeStoreFile(underDevice, dm::kStoreCapacity, &fallback), plain);
    EXPECT_FALSE(fallback);
}

}  // namespace
