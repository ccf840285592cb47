// The publisher's checks against source keys made by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "platform/io/io.h"
#include "platform/modtest/modtest.h"
#include "platform/os/os.h"
#include "services/pellbox/pellbox.h"
#include "tests/support/test_host.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/printerlink_keys.h"

namespace {

uint32_t g_numbers[8];
uint8_t g_laa[6];
char g_deviceId[1025];

uint32_t get(uint32_t key) {
    uint32_t v = 0xFFFFFFFF;
    dmGetUint32(key, &v, 0);
    return v;
}

class Pellbox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        vxwInit();
        dmInit(0, DM_IMAGE_MAIN);
        nmInit();
        const uint32_t numbers[] = {cKeyLanMacState, cKeyLanNetworkType, printerlink::key::kHasPcl,
                                    printerlink::key::kHasGl2, cKeyLanLinkModeCurrent,
                                    cKeyLanLinkModeConfigured, printerlink::key::kHasPjl, UDR_SRC_EWS_PROXY_PORT};
        for (int i = 0; i < 8; ++i)
            dmCreateUint32(numbers[i], dmGetDefault, dmSetDefault, nullptr, 0, &g_numbers[i], 1);
        uint8_t zero[6] = {};
        dmCreateStruct(cKeyMacAddress, dmGetDefault, dmSetDefault, nullptr, zero, 6, g_laa, 1);
        dmCreateString(printerlink::key::kDeviceId, dmGetDefault, dmSetDefault, nullptr, "", 1025, g_deviceId, 1);
        pellboxInit();          // the card's order: the registry comes alive after
        brantle_modtestinit();
    }
    static void set(uint32_t key, uint32_t value) {
        dmSetUint32(key, value, 0);
        pellboxUdrCheck(key);
    }
};

TEST_F(Pellbox, InterfaceStateAndTheFrontPanelToggle) {
    struct Case {
        uint32_t state, published;
    } cases[] = {{1, 1}, {2, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 2}, {4, 1}, {0, 1}};
    for (auto& c : cases) {
        set(cKeyLanMacState, c.state);
        EXPECT_EQ(get(pellKeyInterfaceState), c.published) << c.state;
    }
    dmSetUint32(pellKeyFpStateToggle, 0, 0);
    dmSetUint32(cKeyLanNetworkType, 3, 0);
    set(cKeyLanMacState, 0);   // published 1 again: no change
    EXPECT_EQ(get(pellKeyFpStateToggle), 0u);
    set(cKeyLanMacState, 6);
    EXPECT_EQ(get(pellKeyFpStateToggle), 1u);
}

TEST_F(Pellbox, LanguageBitsAndTheDeviceId) {
    dmSetUint32(UDR_KEY_PERIPH_SUPPORTED_LANG, 0, 0);
    set(printerlink::key::kHasPcl, 1);
    EXPECT_EQ(get(UDR_KEY_PERIPH_SUPPORTED_LANG), UDR_LANG_PCL);
    set(printerlink::key::kHasGl2, 1);
    set(printerlink::key::kHasPcl, 7);   // neither 0 nor 1: kept
    EXPECT_EQ(get(UDR_KEY_PERIPH_SUPPORTED_LANG), UDR_LANG_PCL | UDR_LANG_GL2);
    dmSetString(printerlink::key::kDeviceId, "MFG:Acme Printing Machines Incorporated Ltd;MDL:Laser 5;CMD:PJL,PCLXL;", 0);
    pellboxUdrCheck(printerlink::key::kDeviceId);
    EXPECT_EQ(get(UDR_KEY_PERIPH_SUPPORTED_LANG), UDR_LANG_PCL | UDR_LANG_GL2 | UDR_LANG_PCLXL);
    char text[64];
    dmGetString(UDR_KEY_PERIPH_MANUFACTURER, text, sizeof text, 0);
    EXPECT_STREQ(text, "Acme Printing Machines Incorpora");   // at most 32 characters
    dmGetString(UDR_KEY_PERIPH_MODEL, text, sizeof text, 0);
    EXPECT_STREQ(text, "Laser 5");
    set(printerlink::key::kHasPcl, 0);
    EXPECT_EQ(get(UDR_KEY_PERIPH_SUPPORTED_LANG), UDR_LANG_GL2 | UDR_LANG_PCLXL);
}

TEST_F(Pellbox, LinkModes) {
    struct Case {
        uint32_t source, mode, key, published;
    } cases[] = {
        {cKeyLanLinkModeCurrent, 10, UDR_KEY_INTERFACE_MODE_CURRENT, 2},
        {cKeyLanLinkModeCurrent, 19, UDR_KEY_INTERFACE_MODE_CURRENT, 5},
        {cKeyLanLinkModeCurrent, 3, UDR_KEY_INTERFACE_MODE_CURRENT, 0},
        {cKeyLanLinkModeConfigured, 7, UDR_KEY_INTERFACE_MODE_CONFIGURED, 5},
        {cKeyLanLinkModeConfigured, 2, UDR_KEY_INTERFACE_MODE_CONFIGURED, 1},
    };
    for (auto& c : cases) {
        set(c.source, c.mode);
        EXPECT_EQ(get(c.key), c.published) << c.mode;
    }
    // The configured mode written through the publisher reaches the stack's key.
    dmSetUint32(UDR_KEY_INTERFACE_MODE_CONFIGURED, 5, 0);
    EXPECT_EQ(get(cKeyLanLinkModeConfigured), 7u);
}

TEST_F(Pellbox, InterfaceAddress) {
    const uint8_t laa[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    dmSetStruct(cKeyMacAddress, laa, 6, 0);
    pellboxUdrCheck(cKeyMacAddress);
    UdrMacAddress a{};
    ASSERT_GE(dmGetStruct(UDR_KEY_INTERFACE_MAC, &a, sizeof a, 0), 0);
    EXPECT_EQ(a.length, 6u);
    EXPECT_EQ(memcmp(a.bytes, laa, 6), 0);
    struct Case {
        const char* name;
        UdrMacAddress value;
        bool accepted;
    } cases[] = {
        {"local unicast", {6, {0x06, 1, 2, 3, 4, 5}}, true},
        {"multicast", {6, {0x03, 1, 2, 3, 4, 5}}, false},
        {"global", {6, {0x00, 1, 2, 3, 4, 5}}, false},
        {"wrong length", {5, {0x02, 1, 2, 3, 4, 5}}, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(dmSetStruct(UDR_KEY_INTERFACE_MAC, &c.value, sizeof c.value, 0) >= 0, c.accepted) << c.name;
        if (c.accepted) {
            uint8_t now[6];
            dmGetStruct(cKeyMacAddress, now, 6, 0);
            EXPECT_EQ(memcmp(now, c.value.bytes, 6), 0) << c.name;
        }
    }
}

TEST_F(Pellbox, TheTaskFollowsChangesOnDevNm) {
    dmSetUint32(cKeyLanNetworkType, 0, 0);
    dmSetUint32(cKeyLanMacState, 8, 0);   // no check called: the task must see the record
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        seen = get(pellKeyInterfaceState) == 5;
        if (!seen) taskDelay(1);
    }
    EXPECT_TRUE(seen);
    dmSetUint32(cKeyLanLinkModeCurrent, 13, 0);
    for (int i = 0; i < 300 && get(UDR_KEY_INTERFACE_MODE_CURRENT) != 3; ++i) taskDelay(1);
    EXPECT_EQ(get(UDR_KEY_INTERFACE_MODE_CURRENT), 3u);
}

TEST_F(Pellbox, ModuleTestsByTheirNames) {
    ASSERT_TRUE([] {
        for (int i = 0; i < 200; ++i) {
            int found = 0;
            moduleTestInfo([](const char* n, uint32_t, int, void* c) {
                *static_cast<int*>(c) += std::string(n) == "PELL Debug Page";
                return 0;
            }, &found);
            if (found) return true;
            taskDelay(1);
        }
        return false;
    }());
    moduleTestStart("Brantle Pellbox");
    char line[MODTEST_MESSAGE_BYTES];
    ASSERT_EQ(moduleTestRead(line, sizeof line), 0);
    EXPECT_STREQ(line, "ModuleTest for Brantle Pellbox\n<BR><HR>\n<PRE>");
    ASSERT_EQ(moduleTestRead(line, sizeof line), 0);
    EXPECT_EQ(std::string(line).find("interface state "), 0u);
}

}  // namespace
