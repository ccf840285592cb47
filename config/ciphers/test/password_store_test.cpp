// The administrator password in the key table, over the real data manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "tests/support/test_host.h"

namespace {

constexpr uint32_t kInternalKey = 0x90014011, kWorkingKey = 0x10014013, kEnciphered = 0x90014012;
constexpr uint32_t kLocalMac = 0x900c0000, kPartNumber = 0x18090016;
constexpr uint32_t kProxyBlock = 0x90300024;   // the web proxy password's block

class PasswordStore : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        pNmThrow = [](uint32_t, uint32_t, uint32_t) { return 1; };
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        ASSERT_EQ(dmCreateStruct(kInternalKey, dmGetDefault, dmSetDefault, nullptr, internal, 64, internal, 1), 0);
        ASSERT_EQ(dmCreateStruct(kWorkingKey, dmGetDefault, dmSetDefault, nullptr, work, 32, work, 1), 0);
        ASSERT_EQ(dmCreateStruct(kEnciphered, dmGetDefault, dmSetDefault, nullptr, enc, 32, enc, 1), 0);
        ASSERT_EQ(dmCreateStruct(kProxyBlock, dmGetDefault, dmSetDefault, nullptr, proxy, 32, proxy, 1), 0);
        ASSERT_EQ(dmCreateStruct(kLocalMac, dmGetDefault, dmSetDefault, nullptr, mac, 6, mac, 1), 0);
        ASSERT_EQ(dmCreateString(kPartNumber, dmGetDefault, dmSetDefault, nullptr, "Q4417T", 16, part, 1), 0);
    }
    void TearDown() override {
        dmShutdown();
        pNmThrow = nmThrow;
    }
    std::string get(int* length) {
        char out[EPL_PASSWORD_MAX + 1];
        memset(out, 'X', sizeof out);
        int rc = eplPasswordGet(out, length);
        return rc < 0 ? "<failed>" : std::string(out);
    }
    uint8_t internal[64] = {}, work[32] = {}, enc[32] = {}, proxy[32] = {};
    uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    char part[17] = {};
};

TEST_F(PasswordStore, NothingStoredReadsEmpty) {
    int length = -1;
    EXPECT_EQ(get(&length), "");
    EXPECT_EQ(length, 0);
}

TEST_F(PasswordStore, StoredEncipheredAndReadBackAfterARestart) {
    struct Row {
        const char* name;
        std::string password;
        std::string back;
    };
    const Row rows[] = {
        {"short", "secret", "secret"},
        {"sixteen", "0123456789abcdef", "0123456789abcdef"},
    };
    for (const Row& r : rows) {
        ASSERT_GE(eplPasswordSet(r.password.data(), int(r.password.size())), 0) << r.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(enc), 32).find(r.password.substr(0, 6)), std::string::npos)
            << r.name;
        EXPECT_NE(eplValidateKey(work), -1);
        int length = 0;
        EXPECT_EQ(get(&length), r.back) << r.name;
        EXPECT_EQ(length, int(r.back.size()));
        // A start: the working key is gone and comes back from the internal key and identity.
        memset(work, 0, sizeof work);
        EXPECT_EQ(get(&length), r.back) << r.name;
        // The password's bytes are all in the block.
        uint8_t plain[32];
        ASSERT_EQ(eplGenerateAesKey(internal, work), 6);
        ASSERT_EQ(eplDecipherBlock(work, enc, plain), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), r.password.size()), r.password);
    }
}

TEST_F(PasswordStore, APasswordLongerThanWhatComesBackIsRefused) {
    ASSERT_GE(eplPasswordSet("secret", 6), 0);
    for (int length : {17, 20, 32, 33}) {
        const std::string password(size_t(length), 'p');
        EXPECT_EQ(eplPasswordSet(password.data(), length), -1) << length;
        int back = 0;
        EXPECT_EQ(get(&back), "secret") << length;
    }
}

TEST_F(PasswordStore, TheInternalKeyIsMadeOnceAndKept) {
    ASSERT_GE(eplPasswordSet("one", 3), 0);
    uint8_t first[64];
    memcpy(first, internal, sizeof first);
    uint8_t zero[64] = {};
    EXPECT_NE(memcmp(first, zero, 64), 0);
    memset(work, 0, sizeof work);
    ASSERT_GE(eplPasswordSet("two", 3), 0);
    EXPECT_EQ(memcmp(first, internal, 64), 0);
    int length = 0;
    EXPECT_EQ(get(&length), "two");
}

TEST_F(PasswordStore, ANewAddressKeepsThePasswordReadable) {
    struct Row {
        const char* name;
        bool restartedBefore;   // no working key made in this run when the address changes
    };
    for (const Row& r : {Row{"working key of this run", false}, Row{"after a restart", true}}) {
        SCOPED_TRACE(r.name);
        ASSERT_GE(eplPasswordSet("admin pw", 8), 0);
        ASSERT_GE(eplSecretSet(kProxyBlock, "proxy secret", 12), 0);
        if (r.restartedBefore) memset(work, 0, sizeof work);
        uint8_t previous[6];
        memcpy(previous, mac, sizeof previous);
        const uint8_t newMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, uint8_t(0x55 + r.restartedBefore)};
        ASSERT_GE(dmSetStruct(kLocalMac, newMac, 6, 0), 0);
        ASSERT_GE(eplIdentityChanged(previous), 0);
        memset(work, 0, sizeof work);   // the next start
        int length = 0;
        EXPECT_EQ(get(&length), "admin pw");
        char text[EPL_SECRET_MAX + 1] = {};
        ASSERT_GE(eplSecretGet(kProxyBlock, text, sizeof text, &length), 0);
        EXPECT_STREQ(text, "proxy secret");
    }
}

}  // namespace
