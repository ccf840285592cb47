// Build information keys and print-out, the partition header and the boot parameters.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/dm/dm.h"
#include "services/buildinfo/buildinfo.h"
#include "tests/support/test_host.h"

namespace {

// Tests the build texts, the partition header and the fixed boot parameters. The fixture prepares
// the data manager and creates the build keys once for the whole suite. Tests of printed text
// first drain the host's console capture, then call the code and search what was captured.
class BuildInfo : public ::testing::Test {
protected:
    // Done per suite and not per test, because creating the keys a second time fails. The data
    // manager has to be initialised before keys are created in it.
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        dmInit(0, DM_IMAGE_MAIN);
        ASSERT_EQ(init_build_info(), 0);
    }
};

TEST_F(BuildInfo, KeysAreReadOnlyAndReadThroughTheBuildTexts) {
    struct Case {
        uint32_t key;
        const char* text;
    } cases[] = {
        {cKeyBuildInfoDate, get_build_date()},       {cKeyBuildInfoTime, get_build_time()},
        {cKeyBuildInfoView, get_build_view()},       {cKeyBuildInfoOptions, get_build_options()},
        {cKeyBuildInfoComment, get_build_comment()},
    };
    for (auto& c : cases) {
        char out[80];
        ASSERT_GE(dmGetString(c.key, out, sizeof out, 0), 0) << std::hex << c.key;
        EXPECT_STREQ(out, c.text);
        // The keys have no setter, so a write is refused.
        EXPECT_EQ(dmSetString(c.key, "x", 0), -1);
    }
    EXPECT_EQ(init_build_info(), -1);   // the keys exist already
}

TEST_F(BuildInfo, DateParsesAsTheDownloadCheckReadsIt) {
    // The pattern must match the whole text, so a day below 10 still padded with a space would
    // fail here.
    EXPECT_TRUE(std::regex_match(get_build_date(), std::regex(R"([01][0-9]/[0-3][0-9]/20[0-9]{2})")))
        << get_build_date();
    EXPECT_TRUE(std::regex_match(get_build_time(), std::regex(R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9])")));
}

TEST_F(BuildInfo, PrintOut) {
    auto& host = testsupport::TestHost::get();
    // The result is dropped: output left from earlier would move the banner away from position 0,
    // where it is expected below.
    host.console();
    print_build_info();
    std::string out = host.console();
    EXPECT_EQ(out.find("Tessalink Brantle Firmware for the Linux Platform\n   View Name: cardfw \n"
                       "   Build Revision:  \n   Build Date: "),
              0u)
        << out;
    // Compared through the getter, so the test holds for whatever options the build defines.
    EXPECT_NE(out.find(std::string("   Build Options:") + get_build_options() + " \n"),
              std::string::npos);
    EXPECT_NE(out.find("   Build Comment: \n"), std::string::npos);
}

TEST_F(BuildInfo, PartitionHeader) {
    const CodePartitionHeader& h = codePartitionHeader;
    EXPECT_EQ(h.magic[0], 0x01234567u);
    EXPECT_EQ(h.magic[1], 0xFEDCBA98u);
    EXPECT_EQ(h.magic[2], 0xBB448822u);
    EXPECT_EQ(h.headerSize, 0xF0u);
    EXPECT_STREQ(h.version, "V.44.00");
    // The header stores its own address, which has to be that of the linked object.
    EXPECT_EQ(h.self, &h);
    EXPECT_EQ(isTolvaneFw(), 0);
}

TEST_F(BuildInfo, BootParametersAreFixed) {
    // Left uninitialised on purpose of the check: the function has to set every field read below.
    BOOT_PARAMS p;
    const char* line = "ignored(0,0)host:/file e=1.2.3.4";
    EXPECT_EQ(bootStringToStruct(line, &p), line + strlen(line));
    EXPECT_STREQ(p.bootDev, "rtlcp");
    EXPECT_STREQ(p.hostName, "host");
    EXPECT_STREQ(p.targetName, "vxTarget");
    // This is the fallback name, so the test needs a host without a "boot.user" setting.
    EXPECT_STREQ(p.usr, "target");
    EXPECT_STREQ(p.passwd, "");
    EXPECT_EQ(p.flags, 0x40);

    auto& host = testsupport::TestHost::get();
    host.console();
    const char* bad = "abcdef";
    // Position 3 puts three spaces before the caret, below the "d".
    bootParamsErrorPrint(bad, bad + 3);
    reboot(2);
    rebootHookAdd(nullptr);
    std::string out = host.console();
    EXPECT_NE(out.find("Error in boot line:\nabcdef\n   ^\n"), std::string::npos) << out;
    EXPECT_NE(out.find("reboot: Can't do this! startType(0x2)\n"), std::string::npos);
    // The search stops before the pointer, because the text printed for %p depends on the C
    // library.
    EXPECT_NE(out.find("rebootHookAdd: did not register func("), std::string::npos);
}

}  // namespace
