// The web keys' checks and the port-disable list.
#include <gtest/gtest.h>

#include <cerrno>

#include "config/dm/dm.h"
#include "config/keys/web_keys.h"
#include "tests/support/test_host.h"
#include "web/server/ewa_internal.h"
#include "web/server/server.h"

namespace {

class WebKeys : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        if (!ewa::g_connections) ewa::g_connections = new ewa::NetHandle*[size_t(ewa::g_maxConnections)]();
    }
    void TearDown() override { dmShutdown(); }
};

bool exists(uint32_t key) {
    uint32_t v;
    return dmGetUint32(key, &v, 0) >= 0;
}

TEST_F(WebKeys, ValuesOutsideTheirRangesAreRefused) {
    ASSERT_EQ(initWebDmKeys(), 1);
    createDmObjects();
    struct Case {
        uint32_t key, value;
        bool ok;
    };
    const Case cases[] = {
        {cKeyWebHttpIdleTimeout, 4, false}, {cKeyWebHttpIdleTimeout, 61, false}, {cKeyWebHttpIdleTimeout, 0, true},
        {cKeyWebHttpIdleTimeout, 5, true},  {cKeyWebRefreshInterval, 30, false}, {cKeyWebRefreshInterval, 0, true},
        {cKeyWebRefreshInterval, 300, true}, {cKeyWebSslState, 3, false},        {pellKeyEmWebCtrl, 2, false},
        {cKeyWebProxyPort, 0, false},       {cKeyWebProxyPort, 8080, true},
    };
    for (const Case& k : cases) {
        errno = 0;
        EXPECT_EQ(dmSetUint32(k.key, k.value, 0) == 0, k.ok) << std::hex << k.key << " " << std::dec << k.value;
        if (!k.ok) {
            EXPECT_EQ(errno, S_dm_BAD_VALUE);
        }
    }
    EXPECT_NE(dmSetString(cKeyWebProxyExceptions, "a.b; c", 0), 0) << "a blank is refused";
    EXPECT_EQ(dmSetString(cKeyWebProxyExceptions, "*.example.com;10.1.*", 0), 0);
    EXPECT_NE(dmSetString(cKeyWebProxyServer, "not a name!", 0), 0);
    EXPECT_EQ(dmGetUint32D(pellKeyEmWebCtrl, 9, 0), 1u);
    EXPECT_EQ(dmGetUint32D(cKeyXip2PortDisable80, 9, 0), 1u);
}

TEST_F(WebKeys, PortDisableRowsComeBackOnEnable) {
    int listener = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
        ewDisabled(2, -1, &listener, 4242, &listener, 631);
        ASSERT_TRUE(exists(cKeyXip2PortDisable4242)) << cycle;
        ASSERT_TRUE(exists(cKeyXip2PortDisable631));
        ewEnablePort(2, 4242, 631);
        ASSERT_FALSE(exists(cKeyXip2PortDisable4242)) << "the key goes with the row";
    }
}

}  // namespace
