// The stored-password cipher: the working key and the one-block cipher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/ciphers/ciphers.h"

namespace {

TEST(PasswordCipher, WorkingKeyFromInternalKeyAndIdentity) {
    uint8_t internal[EPL_INT_KEY_SIZE];
    for (int i = 0; i < EPL_INT_KEY_SIZE; ++i) internal[i] = uint8_t(i);
    const uint8_t mac[EPL_MAC_SIZE] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    const uint8_t part[EPL_PART_NUMBER_SIZE] = {'Q', '4', '4', '1', '7', 'T', 0, 0};
    uint8_t key[EPL_WORK_KEY_SIZE];
    eplDeriveWorkingKey(internal, mac, part, key);
    for (int i = 0; i < EPL_WORK_KEY_SIZE; ++i) {
        uint8_t u = i < 6 ? uint8_t(mac[i] ^ part[i]) : i < 8 ? part[i] : 0;
        EXPECT_EQ(key[i], uint8_t(i ^ (16 + i) ^ u)) << i;
    }
}

TEST(PasswordCipher, KeysThatAreRefused) {
    struct Row {
        const char* name;
        uint8_t first[4];
        int result;
    };
    const Row rows[] = {
        {"all zero", {0, 0, 0, 0}, -1},
        {"all one", {1, 1, 1, 1}, -1},
        {"mixed", {0, 1, 0, 1}, 0},
        {"random", {0x9a, 0x11, 0x00, 0x42}, 0},
    };
    for (const Row& r : rows) {
        uint8_t key[EPL_WORK_KEY_SIZE] = {};
        memcpy(key, r.first, 4);
        EXPECT_EQ(eplValidateKey(key), r.result) << r.name;
    }
}

TEST(PasswordCipher, OneBlockRoundTripAndDistinctInternalKeys) {
    uint8_t a[EPL_INT_KEY_SIZE], b[EPL_INT_KEY_SIZE];
    ASSERT_EQ(eplGenerateIntKey(a), 0);
    ASSERT_EQ(eplGenerateIntKey(b), 0);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    uint8_t key[EPL_WORK_KEY_SIZE];
    const uint8_t mac[EPL_MAC_SIZE] = {1, 2, 3, 4, 5, 6};
    const uint8_t part[EPL_PART_NUMBER_SIZE] = {};
    eplDeriveWorkingKey(a, mac, part, key);
    uint8_t plain[EPL_BLOCK_SIZE] = {};
    memcpy(plain, "twenty characters!!!", 20);
    uint8_t enc[EPL_BLOCK_SIZE], back[EPL_BLOCK_SIZE];
    ASSERT_EQ(eplEncipherBlock(key, plain, enc), 0);
    EXPECT_NE(memcmp(enc, plain, sizeof plain), 0);
    ASSERT_EQ(eplDecipherBlock(key, enc, back), 0);
    EXPECT_EQ(memcmp(back, plain, sizeof plain), 0);
}

}  // namespace
