// The station address key of the LAN port (0x900C0000): the address in use, its rules, and the
// stored administrator password that must follow a change of it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "netif/lan_port.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "tests/support/test_host.h"

namespace {

constexpr uint32_t kLaa = 0x900C0000;
constexpr uint32_t kInternalKey = 0x90014011, kWorkingKey = 0x10014013, kEnciphered = 0x90014012;
constexpr uint32_t kPartNumber = 0x18090016;
uint8_t internal[64], work[32], enc[32];
char part[17];

using Mac = std::array<uint8_t, 6>;

class LanPortKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        pNmThrow = [](uint32_t, uint32_t, uint32_t) { return 1; };
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        // The password keys, as the card's secure-store start-up makes them.
        dmCreateStruct(kInternalKey, dmGetDefault, dmSetDefault, nullptr, internal, 64, internal, 1);
        dmCreateStruct(kWorkingKey, dmGetDefault, dmSetDefault, nullptr, work, 32, work, 1);
        dmCreateStruct(kEnciphered, dmGetDefault, dmSetDefault, nullptr, enc, 32, enc, 1);
        dmCreateString(kPartNumber, dmGetDefault, dmSetDefault, nullptr, "Q4417T", 16, part, 1);
        ASSERT_EQ(netif::lanPortCreateKeys(), 0);
    }
    void TearDown() override {
        const Mac none = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        dmSetStruct(kLaa, none.data(), 6, 0);
    }
    static Mac inUse() {
        Mac m{};
        EXPECT_GE(dmGetStruct(kLaa, m.data(), 6, 0), 0);
        return m;
    }
    static Mac factory() {
        Mac m{};
        EXPECT_EQ(mfginfoGetMacAddr(m.data()), 0);
        return m;
    }
    static std::string password() {
        char out[EPL_PASSWORD_MAX + 1] = {};
        int length = 0;
        return eplPasswordGet(out, &length) < 0 ? "<failed>" : std::string(out);
    }
};

TEST_F(LanPortKeys, TheKeyReadsTheAddressInUseAndTakesOnlyLocalOnes) {
    EXPECT_EQ(inUse(), factory());
    struct Row {
        const char* name;
        Mac value;
        bool accepted;
    };
    const Row rows[] = {
        {"locally administered", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, true},
        {"group address", {0x03, 0x11, 0x22, 0x33, 0x44, 0x55}, false},
        {"universal address", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, false},
        {"none: the factory address again", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Mac before = inUse();
        int rc = dmSetStruct(kLaa, r.value.data(), 6, 0);
        EXPECT_EQ(rc >= 0, r.accepted);
        Mac want = !r.accepted ? before : r.value[0] == 0xFF ? factory() : r.value;
        EXPECT_EQ(inUse(), want);
    }
}

TEST_F(LanPortKeys, ThePasswordFollowsANewAddress) {
    struct Row {
        const char* name;
        bool restartedBefore;   // no working key of this run when the address changes
    };
    for (const Row& r : {Row{"in the run that set it", false}, Row{"after a restart", true}}) {
        SCOPED_TRACE(r.name);
        ASSERT_GE(eplPasswordSet("s3cret", 6), 0);
        if (r.restartedBefore) memset(work, 0, sizeof work);
        const Mac next = {0x02, 0x00, 0x5e, 0x77, 0x66, uint8_t(r.restartedBefore)};
        ASSERT_GE(dmSetStruct(kLaa, next.data(), 6, 0), 0);
        memset(work, 0, sizeof work);   // the next start derives the key from the new address
        EXPECT_EQ(password(), "s3cret");
    }
}

}  // namespace
