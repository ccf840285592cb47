// The web proxy password over the real data manager and its store: kept only enciphered, read
// back after a restart, and a value that an earlier build stored in clear taken over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "config/dm/test/dm_pers_fixture.h"
#include "config/keys/web_keys.h"
#include "web/server/server.h"

namespace {

constexpr uint32_t kInternalKey = 0x90014011, kWorkingKey = 0x10014013, kEnciphered = 0x90014012;
constexpr uint32_t kLocalMac = 0x900c0000, kPartNumber = 0x18090016;

// The keys the password cipher works with, as the TCP/IP manager and the LAN port make them
// once the web keys exist.
struct CipherKeys {
    uint8_t internal[64] = {}, work[32] = {}, enc[32] = {};
    uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    char part[17] = {};
    void create() {
        std::memset(work, 0, sizeof work);   // rebuilt after each start
        ASSERT_EQ(dmCreateStruct(kInternalKey, dmGetDefault, dmSetDefault, nullptr, internal, 64, internal, 1), 0);
        ASSERT_EQ(dmCreateStruct(kWorkingKey, dmGetDefault, dmSetDefault, nullptr, work, 32, work, 1), 0);
        ASSERT_EQ(dmCreateStruct(kEnciphered, dmGetDefault, dmSetDefault, nullptr, enc, 32, enc, 1), 0);
        ASSERT_EQ(dmCreateStruct(kLocalMac, dmGetDefault, dmSetDefault, nullptr, mac, 6, mac, 1), 0);
        ASSERT_EQ(dmCreateString(kPartNumber, dmGetDefault, dmSetDefault, nullptr, "Q4417T", 16, part, 1), 0);
    }
};

class ProxySecret : public dmtest::PersTest {
protected:
    // One start of the card: the web keys at their step, the cipher's keys after them.
    void startCard() {
        start();
        ASSERT_EQ(initWebDmKeys(), 1);
        createDmObjects();
        cipher.create();
    }
    std::string password() {
        char text[64];
        std::memset(text, 'X', sizeof text);
        return dmGetString(cKeyWebProxyPassword, text, sizeof text, 0) < 0 ? "<failed>" : std::string(text);
    }
    // The bytes of the proxy keys' records in the store on flash, and whether the whole
    // deciphered store holds the text anywhere.
    void expectNoClearText(const std::string& text) {
        settle();
        const std::string file = storeFile();
        std::vector<uint8_t> plain =
            dm::decodeStoreFile(std::vector<uint8_t>(file.begin(), file.end()), dm::kStoreCapacity);
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(std::string(plain.begin(), plain.end()).find(text), std::string::npos);
        bool block = false;
        for (const dm::StoredRecord& r : dm::parseStore(plain.data(), plain.size(), DM_MAX_PERSISTENT_ELEMENT, nullptr)) {
            if (r.key == cKeyWebProxyPassword)
                for (const auto& e : r.elements)
                    EXPECT_TRUE(std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0; }));
            if (r.key == cKeyWebProxyPasswordEnciphered) block = true;
        }
        EXPECT_TRUE(block);
    }
    CipherKeys cipher;
};

TEST_F(ProxySecret, KeptEncipheredAndReadBackAfterARestart) {
    struct Row {
        const char* name;
        const char* text;
    };
    for (const Row& r : {Row{"short", "Pr0xy-pw"}, Row{"the longest", "0123456789abcdef0123456789ABCDEF"}}) {
        SCOPED_TRACE(r.name);
        startCard();
        ASSERT_EQ(dmSetString(cKeyWebProxyPassword, r.text, 0), 0);
        EXPECT_EQ(password(), r.text);
        uint8_t block[32] = {};
        ASSERT_GE(dmGetStruct(cKeyWebProxyPasswordEnciphered, block, sizeof block, 0), 0);
        EXPECT_EQ(std::search(block, block + 32, r.text, r.text + std::strlen(r.text)), block + 32);
        expectNoClearText(r.text);
        restart();
        ASSERT_EQ(initWebDmKeys(), 1);
        createDmObjects();
        cipher.create();
        EXPECT_EQ(password(), r.text);
        ASSERT_EQ(dmSetString(cKeyWebProxyPassword, "", 0), 0);
        EXPECT_EQ(password(), "");
        stop();
    }
    // One more than the block holds is refused, and the old value stays.
    startCard();
    ASSERT_EQ(dmSetString(cKeyWebProxyPassword, "kept", 0), 0);
    EXPECT_NE(dmSetString(cKeyWebProxyPassword, std::string(33, 'x').c_str(), 0), 0);
    EXPECT_EQ(password(), "kept");
}

TEST_F(ProxySecret, AValueStoredInClearByAnEarlierBuildIsTakenOver) {
    // The earlier build: a plain persistent string.
    start();
    static char old[33];
    ASSERT_EQ(dmCreateString(cKeyWebProxyPassword, dmGetDefault, dmSetDefault, nullptr, "", 33, old, 1), 0);
    ASSERT_EQ(dmSetString(cKeyWebProxyPassword, "0ld-clear", 0), 0);
    settle();
    ASSERT_NE(storedRecords().size(), 0u);
    restart();
    // Read before the cipher's keys exist, it is the value restored; then it moves into the
    // block and the store holds it no more.
    ASSERT_EQ(initWebDmKeys(), 1);
    createDmObjects();
    EXPECT_EQ(password(), "0ld-clear");
    cipher.create();
    EXPECT_EQ(password(), "0ld-clear");
    expectNoClearText("0ld-clear");
    restart();
    ASSERT_EQ(initWebDmKeys(), 1);
    createDmObjects();
    cipher.create();
    EXPECT_EQ(password(), "0ld-clear");
}

}  // namespace
