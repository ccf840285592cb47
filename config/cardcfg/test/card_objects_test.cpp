// The card's keys through the data manager, and "zjconf" switching a stack for real.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "config/cardcfg/cardcfg.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "services/alarm/alarm.h"
#include "platform/ipc/test/ipc_fixture.h"
#include "platform/storage/storage.h"
#include "config/keys/cardcfg_keys.h"

namespace {

class CardObjects : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ipctest::boot();
        nmInit();
        dmInit(0, DM_IMAGE_MAIN);
        tmInit();
        ASSERT_EQ(createBrObjects(1), 0);
        createBrPersistObjects();
        createBrNetCfgObjects();
        createBrMemObjects();
    }
    static uint32_t get(uint32_t key) {
        uint32_t v = 0xdeadbeef;
        EXPECT_GE(dmGetUint32(key, &v, 0), 0) << std::hex << key;
        return v;
    }
};

TEST_F(CardObjects, IdentityKeysAreReadOnlyAndFilled) {
    char text[64] = {};
    ASSERT_GE(dmGetString(cKeyBrFwRev, text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "V.44.00");
    ASSERT_GE(dmGetString(cKeyBrBiosRev, text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "none");
    ASSERT_GE(dmGetString(cKeyBrPartNum, text, sizeof text, 0), 0);
    EXPECT_STREQ(text, brPartNumber(get(cKeyBrCardId)));
    EXPECT_EQ(get(cKeyBrStartType), 1u);
    EXPECT_LT(dmSetUint32(cKeyBrCardId, 0x99, 0), 0);
    EXPECT_LT(dmSetString(cKeyBrFwRev, "V.1", 0), 0);
    EXPECT_EQ(get(cKeyBrCardServ1), 0x3F00F01Fu);
    EXPECT_EQ(get(cKeyBrCardServ2), 0x0FFFF007u);
    EXPECT_EQ(get(cKeyBrCardServ3), 0x00011001u);
    EXPECT_GT(get(cKeyBrHwSysMem), 0u);
    EXPECT_GE(get(cKeyBrHwSysMem), get(cKeyBrFreeSysMem));
}

TEST_F(CardObjects, PartNumberByCardIdentifier) {
    EXPECT_STREQ(brPartNumber(0x84), "Q4417T");
    EXPECT_STREQ(brPartNumber(0x5A), "Q_BAD_");
    EXPECT_STREQ(brPartNumber(0), "Q_BAD_");
}

TEST_F(CardObjects, FactoryAddressAndClientIdentifier) {
    uint8_t mac[6], stored[6];
    if (mfginfoGetMacAddr(mac) != 0) std::memset(mac, 0xff, sizeof mac);
    ASSERT_EQ(dmGetStruct(cKeyBrFactoryMac, stored, sizeof stored, 0), 6);
    EXPECT_EQ(std::memcmp(mac, stored, 6), 0);
    uint8_t id[15] = {};
    ASSERT_EQ(dmGetStruct(cKeyBrClientId, id, sizeof id, 0), 15);
    EXPECT_EQ(std::memcmp(id + 1, mac, 6), 0);
    bool random = false;
    for (int i = 7; i < 15; ++i) random |= id[i] != 0;
    EXPECT_TRUE(random);
}

TEST_F(CardObjects, SegmentLifetimeRange) {
    const struct {
        uint32_t value;
        bool accepted;
    } cases[] = {{4, false}, {5, true}, {120, true}, {121, false}};
    for (auto& c : cases) EXPECT_EQ(dmSetUint32(cKeyBrTcpMsl, c.value, 0) >= 0, c.accepted) << c.value;
}

TEST_F(CardObjects, StackStateValuesStopAtTwo) {
    EXPECT_GE(dmSetUint32(cKeyBrNOVState, 2, 0), 0);
    EXPECT_LT(dmSetUint32(cKeyBrNOVState, 3, 0), 0);
    dmSetUint32(cKeyBrNOVState, 1, 0);
}

TEST_F(CardObjects, EnableWordThroughTheDataManager) {
    ASSERT_GE(dmSetUint32(cKeyBrProtoStateExt, BR_PROTO_DEFAULT, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyBrProtoStateExt, 0xaa000036, 0), 0);
    EXPECT_EQ(get(cKeyBrProtoStateExt), 0xaa000016u);
    ASSERT_GE(dmSetUint32(cKeyBrProtoStateExt, 0xaa000036, 0), 0);
    EXPECT_EQ(get(cKeyBrProtoStateExt), 0xaa00003eu);
}

// "zjconf" switches TCP/IP off: once at the acknowledgement of the one application, once
// by the time-out when the application stays silent.
TEST_F(CardObjects, ZjconfSwitchesOnAcknowledgementOrAfterTheWait) {
    ASSERT_GE(dmSetUint32(cKeyBrProtoStateExt, BR_PROTO_DEFAULT, 0), 0);
    ASSERT_EQ(configStart(), 0);
    ASSERT_TRUE(ipctest::eventually([] { return dmNumObjects(cKeyBrTCPStateAck) > 0; }));
    int app = vx::open("/dev/nm", 0, 0);
    ASSERT_GE(app, 0);
    nmAddFilter(app, cKeyBrTCPState);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    auto start = std::chrono::steady_clock::now();
    ASSERT_GE(dmSetUint32(cKeyBrProtoStateExt, 0xaa000016, 0), 0);
    ASSERT_TRUE(ipctest::eventually([] { return get(cKeyBrTCPState) == 0; }));
    EXPECT_EQ(get(cKeyBrTcpStackState), 1u);  // still waiting for the application
    dmIncrement(cKeyBrTCPStateAck, 1, 0);
    ASSERT_TRUE(ipctest::eventually([] { return get(cKeyBrTcpStackState) == 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    start = std::chrono::steady_clock::now();
    ASSERT_GE(dmSetUint32(cKeyBrProtoStateExt, 0xaa00003e, 0), 0);
    ASSERT_TRUE(ipctest::eventually([] { return get(cKeyBrTCPState) == 1; }));
    ASSERT_TRUE(ipctest::eventually([] { return get(cKeyBrTcpStackState) == 1; }, 8000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    vx::close(app);
}

}  // namespace
