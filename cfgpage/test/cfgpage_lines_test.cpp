// The line interface of the configuration page over the card's keys: before and after the
// activation, the gap between folded halves, and sections that follow their keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfgpage/cfgpage.h"
#include "cfgpage/prui_text.h"
#include "cfgpage/sections.h"
#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/cfgpage_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/usb_keys.h"
#include "services/zk/zk.h"
#include "tests/support/test_host.h"

namespace {

uint32_t cardId = 0;
char password[64] = "";

struct Line {
    int n;
    std::string text;
    uint32_t flags;
};

Line eio(unsigned line, unsigned gap, uint8_t kind = 0) {
    char buf[PRUI_TEXT_MAX];
    memset(buf, 'x', sizeof buf);
    uint32_t flags = 99;
    int n = configPageGetEioLine2(line, gap, buf, &flags, 20, kind);
    return {n, buf, flags};
}

Line standard(unsigned line) {
    char buf[PRUI_TEXT_MAX];
    memset(buf, 'x', sizeof buf);
    uint32_t flags = 99;
    int n = configPageGetStdLine(line, buf, &flags, 20);
    return {n, buf, flags};
}

class PageLines : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        dmInit(0, DM_IMAGE_MAIN);
        brantleNLSInit();
        dmCreateUint32(cKeyBrCardId, dmGetDefault, dmSetDefault, nullptr, 0, &cardId, 1);
        dmCreateString(pellKeyTcpconfigPasswdAdmin, dmGetDefault, dmSetDefault, nullptr, "", sizeof password,
                       password, 1);
    }
};

// One program, one activation: the test before it runs first.
TEST_F(PageLines, BeforeActivationTheFirstTwoLinesSayTheCardIsInitializing) {
    ASSERT_EQ(brantle_pageInit(), 0);
    uint32_t count = 0;
    ASSERT_GE(dmGetUint32(cKeyConfigPageIndex, &count, 0), 0);
    EXPECT_EQ(count, 1u);
    for (auto get : {standard, +[](unsigned l) { return eio(l, 10); }}) {
        Line l0 = get(0), l1 = get(1), l2 = get(2);
        EXPECT_EQ(l0.text, "I/O Card Initializing");
        EXPECT_EQ(l0.flags, 1u);
        EXPECT_EQ(l1.text, "I/O Card Initializing");
        EXPECT_EQ(l2.n, -1);
        EXPECT_EQ(l2.text, "");
    }
    unsigned next = 7;
    EXPECT_EQ(configPageFindStdPageBreak(0, &next), 0);
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(configPageFindStdPageBreak(3, &next), -1);
}

TEST_F(PageLines, AfterActivationTheKeyCountsTheStandardPage) {
    ASSERT_EQ(brantle_pageActv(), 0);
    uint32_t count = 0;
    ASSERT_GE(dmGetUint32(cKeyConfigPageIndex, &count, 0), 0);
    ASSERT_GT(count, 100u);
    EXPECT_EQ(standard(0).flags, 1u);
    EXPECT_EQ(standard(1).text, "--------- General Information ----------");
    EXPECT_EQ(standard(count).n, 40);
    EXPECT_EQ(standard(count + 1).n, -1);
    // The page breaks walk the section starts to the end.
    unsigned line = 1, next = 0, sections = 0;
    while (configPageFindStdPageBreak(line, &next) == 0 && next <= count && sections < 20) {
        EXPECT_EQ(standard(next).flags, 1u << 24) << next;
        line = next, ++sections;
    }
    EXPECT_EQ(sections, 9u) << "ten sections on the standard page";
    EXPECT_EQ(next, count + 1);
}

TEST_F(PageLines, TheGapBetweenHalvesIsAtMostEighteenSpaces) {
    // Line 1 of the enhanced page: two section headings side by side.
    const std::string left = "--------- General Information ----------";
    struct Case {
        unsigned gap, spaces;
    } cases[] = {{0, 0}, {3, 3}, {10, 10}, {18, 18}, {200, 18}};
    for (const Case& c : cases) {
        Line l = eio(1, c.gap);
        EXPECT_EQ(l.text.substr(0, 40 + c.spaces + 1), left + std::string(c.spaces, ' ') + "-") << c.gap;
        EXPECT_EQ(l.text.size(), 80 + c.spaces) << c.gap;
        EXPECT_EQ(l.n, int(l.text.size()));
    }
    EXPECT_EQ(eio(0, 10, 2).text, "Protocol Information") << "the protocol part's title";
    // 11, 18, 10 and 4 lines: AppleTalk starts nearest the middle.
    EXPECT_EQ(eio(1, 10, 2).text, "--------------- IPX/SPX ----------------" + std::string(10, ' ') +
                                      "-------------- AppleTalk ---------------");
    EXPECT_EQ(eio(59, 10).n, -1);
}

TEST_F(PageLines, SectionsFollowTheirKeys) {
    char label[PRUI_TEXT_MAX], value[PRUI_TEXT_MAX];
    auto lines = [&] {
        unsigned n = 0;
        while (n < 20 && cfgpage::SectionGeneralInformation(n, label, value, 40, 20) >= 0) ++n;
        return n;
    };
    EXPECT_EQ(lines(), 10u);
    cardId = 0x5A;
    EXPECT_EQ(lines(), 9u) << "no link-speed line";
    label[0] = 0;
    cfgpage::SectionGeneralInformation(7, label, value, 40, 20);
    EXPECT_STREQ(label, "Manufacturing ID");
    cardId = 0;

    // The administrator password: only whether one is set.
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {{"", "Not Specified"}, {"s3cret", "Specified"}};
    for (const Case& c : cases) {
        ASSERT_GE(dmSetString(pellKeyTcpconfigPasswdAdmin, c.stored, 0), 0);
        label[0] = value[0] = 0;
        cfgpage::SectionSecuritySettings(2, label, value, 40, 20);
        EXPECT_STREQ(value, c.shown) << c.stored;
    }
}

}  // namespace

namespace {

// The USB section names the printer from the card's own device table when the card hosts
// the USB device, and from the printer's texts otherwise.
TEST_F(PageLines, TheUsbSectionNamesThePrinterItFinds) {
    static uint32_t mode = 1, count = 2, classes[2] = {2, 2}, vendors[2] = {0x03EB, 0x1234}, products[2] = {0x7605, 1};
    static char names[2][64] = {"Card Part", "Page Printer"};
    static char printerText[64] = "Printer Inc";
    dmCreateUint32(printerlink::key::kUsbMode, dmGetDefault, dmSetDefault, nullptr, 1, &mode, 1);
    dmCreateUint32(cKeyUsbDeviceCount, dmGetDefault, dmSetDefault, nullptr, 2, &count, 1);
    dmCreateUint32(cKeyUsbDeviceClass, dmGetDefaultArray, dmSetDefaultArray, nullptr, 2, classes, 2);
    dmCreateUint32(cKeyUsbDeviceVendor, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, vendors, 2);
    dmCreateUint32(cKeyUsbDeviceProduct, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, products, 2);
    dmCreateString(cKeyUsbDeviceModel, dmGetDefaultArray, dmSetDefaultArray, nullptr, "", 64, names, 2);
    dmCreateString(printerlink::key::kUsbManufacturerText, dmGetDefault, dmSetDefault, nullptr, "", 64,
                   printerText, 1);
    ASSERT_GE(dmSetUint32(cKeyUsbDeviceClass, 2, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyUsbDeviceClass, 2, 1), 0);
    ASSERT_GE(dmSetUint32(cKeyUsbDeviceVendor, 0x03EB, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyUsbDeviceProduct, 0x7605, 0), 0);
    ASSERT_GE(dmSetString(cKeyUsbDeviceModel, "Page Printer", 1), 0);
    ASSERT_GE(dmSetString(printerlink::key::kUsbManufacturerText, "Printer Inc", 0), 0);
    char label[PRUI_TEXT_MAX], value[PRUI_TEXT_MAX];
    auto line = [&](unsigned n) {
        label[0] = value[0] = 0;
        EXPECT_EQ(cfgpage::SectionUsbPrinterInformation(n, label, value, 40, 20), 0);
        return std::string(label) + "=" + value;
    };
    struct Case {
        uint32_t mode, count;
        const char *manufacturer, *model, *status;
    } cases[] = {
        {1, 2, "Manufacturer=Unknown", "Model=Page Printer", "Status=Connected"},   // the card's own part skipped
        {1, 1, "Manufacturer=Unknown", "Model=Unknown", "Status=Device Not Found"},
        {4, 2, "Manufacturer=Printer Inc", "Model=Unknown", "Status=MLC"},
    };
    for (const Case& c : cases) {
        ASSERT_GE(dmSetUint32(printerlink::key::kUsbMode, c.mode, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyUsbDeviceCount, c.count, 0), 0);
        EXPECT_EQ(line(0), c.manufacturer) << c.mode << " " << c.count;
        EXPECT_EQ(line(1), c.model) << c.mode << " " << c.count;
        line(2);
        EXPECT_EQ(line(3), c.status) << c.mode << " " << c.count;
    }
    EXPECT_EQ(cfgpage::SectionUsbPrinterInformation(4, label, value, 40, 20), -1);
}

}  // namespace
