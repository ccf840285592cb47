// zkTools' data-manager shortcuts over keys of a fresh data manager.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "services/zk/platform_data.h"
#include "tests/support/test_host.h"

namespace {

constexpr uint32_t kName = DM_TYPE_STRING | 0x007d0001;
constexpr uint32_t kCount = DM_TYPE_UINT32 | 0x007d0002;
constexpr uint32_t kMissing = DM_TYPE_UINT32 | 0x007d00ff;

class PlatformData : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        ASSERT_EQ(dmCreateString(kName, dmGetDefault, dmSetDefault, nullptr, "card", 32, name_, 1), 0);
        ASSERT_EQ(dmCreateUint32(kCount, dmGetDefault, dmSetDefault, nullptr, 7, &count_, 1), 0);
    }
    void TearDown() override { dmShutdown(); }
    char name_[33] = {};
    uint32_t count_ = 0;
};

TEST_F(PlatformData, StringsAndNumbersBothWays) {
    char buffer[33] = {};
    ASSERT_EQ(zkTools::platformDataGet(buffer, kName, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "card");
    ASSERT_EQ(zkTools::platformDataSet(zkTools::string("printer \"lab\""), kName), 0);
    zkTools::string s;
    ASSERT_EQ(zkTools::platformDataGet(s, kName, 33), 0);
    EXPECT_STREQ(s.c_str(), "printer \"lab\"");
    uint32_t n = 0;
    ASSERT_EQ(zkTools::platformDataGet(&n, kCount), 0);
    EXPECT_EQ(n, 7u);
    ASSERT_EQ(zkTools::platformDataSet(41u, kCount), 0);
    ASSERT_EQ(zkTools::platformDataGet(&n, kCount), 0);
    EXPECT_EQ(n, 41u);
}

TEST_F(PlatformData, FailuresComeBackAsMinusOne) {
    uint32_t n = 0;
    EXPECT_EQ(zkTools::platformDataGet(&n, kMissing), -1);
    EXPECT_EQ(errno, S_dm_NO_KEY);
    EXPECT_EQ(zkTools::platformDataSet(1u, kMissing), -1);
    zkTools::string s("kept");
    EXPECT_EQ(zkTools::platformDataGet(s, kMissing, 16), -1);
    EXPECT_STREQ(s.c_str(), "kept");
    EXPECT_EQ(zkTools::platformDataSet(std::string(40, 'x').c_str(), kName), -1);   // too long
    char small[4];
    EXPECT_EQ(zkTools::platformDataGet(small, kName, 0), -1);
}

TEST_F(PlatformData, ThroughASessionTheStagedValuesAreSeen) {
    static bool tm = brantle_tmInit() == 0;
    ASSERT_TRUE(tm);
    tmSession_t s = tmOpenSession(TM_CFG_INTERNAL, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(zkTools::platformDataSet(s, zkTools::string("staged"), kName), 0);
    ASSERT_EQ(zkTools::platformDataSet(s, 99u, kCount), 0);
    zkTools::string name;
    uint32_t count = 0;
    ASSERT_EQ(zkTools::platformDataGet(s, name, kName, 33), 0);
    ASSERT_EQ(zkTools::platformDataGet(s, &count, kCount), 0);
    EXPECT_STREQ(name.c_str(), "staged");
    EXPECT_EQ(count, 99u);
    char stored[33] = {};
    ASSERT_EQ(zkTools::platformDataGet(stored, kName, sizeof stored), 0);
    EXPECT_STREQ(stored, "card");   // not before the commit
    uint32_t status = 0;
    ASSERT_EQ(tmCommit(s, &status), uint32_t(TM_OK));
    ASSERT_EQ(zkTools::platformDataGet(stored, kName, sizeof stored), 0);
    EXPECT_STREQ(stored, "staged");
    EXPECT_EQ(zkTools::platformDataGet(nullptr, &count, kCount), -1);
}

}  // namespace
