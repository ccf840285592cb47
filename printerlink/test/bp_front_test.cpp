// The backplane front end's keys in the data manager: the catalogue, the names, the CRC
// message store fed from back-channel data, and the device-identifier helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "config/dm/dm.h"
#include "platform/os/test/os_test_support.h"
#include "printerlink/bp/bp_data.h"
#include "printerlink/printerlink.h"

namespace printerlink {
namespace {

// Checks the backplane keys through the data manager: a test writes keys or feeds back-channel
// bytes, then reads the outcome back as keys. The fixture starts the data manager before the
// BpDataMgr that registers with it, and takes them down in the reverse order. The read helpers
// turn a failed read into a marker value, so a missing key shows up as an ordinary mismatch. The
// CRC parser keeps its state between calls, which the message test relies on.
constexpr uint32_t kCrcNext = 0x580b0062;
constexpr uint32_t kCrcCount = 0x080b002e;
constexpr uint32_t kCrcRow0 = 0x180b002f;
constexpr uint32_t kParseChannel = 0x080b005a;

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ostest::boot();
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        BpDataMgrPtr = new BpDataMgr(1);
        ASSERT_EQ(BpDataMgrPtr->Register(3), 0);
    }
    void TearDown() override {
        bpDataDestroy();
        dmShutdown();
    }
    static uint32_t u32(uint32_t k) {
        // 0xDEADBEEF stands for a key that cannot be read, so a test that expects it asserts that
        // the key is missing.
        uint32_t v = 0xDEADBEEF;
        return dmGetUint32(k, &v, 0) < 0 ? 0xDEADBEEF : v;
    }
    static std::string str(uint32_t k) {
        char b[1100] = {};
        return dmGetString(k, b, sizeof b, 0) < 0 ? "<none>" : std::string(b);
    }
    static void parse(const std::string& data, uint16_t channel) {
        bpParseBackchannelForCrc(reinterpret_cast<const uint8_t*>(data.data()), int(data.size()), channel, 0,
                                 "Page ");
    }
};

TEST_F(FrontEnd, CatalogueHoldsItsInitialValues) {
    struct Row {
        const char* name;
        uint32_t key, value;
    } rows[] = {{"backplane present", 0x080b0000, 1}, {"backplane type", 0x080b0001, 3},
                {"link state waiting", key::kBpState, kBpWaiting}, {"status byte 0", 0x080b0007, 1},
                {"reserved 0x4d", 0x080b004d, 0}, {"CRC channel", kParseChannel, 0},
                {"flex menu state", 0x080b005c, 0}, {"resets dmode", 0x080b003b, 0}};
    for (const Row& r : rows) EXPECT_EQ(u32(r.key), r.value) << r.name;
    EXPECT_EQ(str(key::kDeviceId), "");
    EXPECT_EQ(str(key::kModel), "");
    EXPECT_GE(dmSetUint32(key::kLanguage, 12, 0), 0);   // every value is accepted
    EXPECT_EQ(u32(key::kLanguage), 12u);
    EXPECT_EQ(u32(kCrcCount), 0xDEADBEEF);   // the CRC keys wait for the first CRC line
}

TEST_F(FrontEnd, AppleTalkNamesAreChecked) {
    // The rows check only the verdict. For the accepted name with a line end they do not say which
    // text is then stored.
    struct Row {
        const char* name;
        const char* text;
        bool accepted;
    } rows[] = {{"plain", "Front desk", true},   {"33 characters", "123456789012345678901234567890123", false},
                {"star", "a*b", false},          {"colon", "a:b", false},
                {"equals", "a=b", false},         {"at", "a@b", false},
                {"only spaces", "   ", false},    {"trailing line end", "Desk\r\n", true},
                {"empty", "", true}};
    for (const Row& r : rows)
        EXPECT_EQ(dmSetString(key::kDefaultPeripheralName, r.text, 0) >= 0, r.accepted) << r.name;
}

TEST_F(FrontEnd, PeripheralNameCarriesOverToTheAppleTalkName) {
    ASSERT_EQ(dmBpKeys()->createIdentifyKeys(), 0);
    ASSERT_GE(dmSetString(key::kPeripheralName, "Front desk", 0), 0);
    EXPECT_EQ(str(key::kDefaultPeripheralName), "Front desk");
    // An empty peripheral name is accepted but does not carry over, so the AppleTalk name keeps
    // its last text.
    ASSERT_GE(dmSetString(key::kPeripheralName, "", 0), 0);
    EXPECT_EQ(str(key::kDefaultPeripheralName), "Front desk");
    EXPECT_LT(dmSetString(key::kPeripheralName, " ", 0), 0);   // a name of blanks is refused
    EXPECT_EQ(str(key::kDefaultPeripheralName), "Front desk");
    EXPECT_LT(dmSetUint32(key::kCrcParsing, 2, 0), 0);   // a switch: 0 or 1
}

TEST_F(FrontEnd, CrcLinesBecomeMessages) {
    // The pattern split across two calls, a zero byte, and the line feed.
    parse(std::string("noise Pa"), 3);
    // The literal is split after \0 because the 7 would otherwise join the escape as \07. The
    // explicit length keeps the bytes after the zero: 8 + 1 + 5 + 1 + 4 = 19.
    parse(std::string("ge 12345\0""7890X\nmore", 19), 3);
    EXPECT_EQ(u32(kCrcCount), 1u);
    // The first byte is the channel number, 3 here, and the zero byte is stored as '@'. The line
    // feed ends the message and is not stored.
    EXPECT_EQ(str(kCrcNext), std::string("\x03Page 12345@7890X"));
    EXPECT_EQ(str(kCrcRow0), str(kCrcNext));

    // A line longer than the capture is dropped.
    parse("Page " + std::string(90, 'x') + "\n", 3);
    EXPECT_EQ(u32(kCrcCount), 1u);

    // Only the chosen channel is parsed.
    ASSERT_GE(dmSetUint32(kParseChannel, 2, 0), 0);
    parse("Page 00000000000\n", 1);
    EXPECT_EQ(u32(kCrcCount), 1u);
    // With this key at 0, lines from channel 3 and from channel 1 are both taken, as the first
    // message and the loop below show.
    ASSERT_GE(dmSetUint32(kParseChannel, 0, 0), 0);

    // The 21st message takes row 0 again.
    for (int i = 2; i <= 21; ++i) parse("Page line" + std::to_string(i) + "\n", 1);
    EXPECT_EQ(u32(kCrcCount), 21u);
    EXPECT_EQ(str(kCrcRow0), "\x01Page line21");
    EXPECT_EQ(str(kCrcNext), "\x01Page line21");
}

TEST_F(FrontEnd, DeviceIdentifierFields) {
    ASSERT_GE(dmSetString(key::kDeviceId, "MFG:ZK; MODEL:Old 1;MDL:LaserPrinter 9000;CMD:PJL,PCL,POSTSCRIPT;", 0), 0);
    char out[64];
    // MDL wins although MODEL stands earlier in the text. Without MDL the MODEL field serves, and
    // with neither the call returns -1.
    ASSERT_EQ(deviceIdGetModel(0, out, sizeof out), 0);
    EXPECT_STREQ(out, "LaserPrinter 9000");
    ASSERT_EQ(deviceIdGetManufacturer(0, out, sizeof out), 0);
    EXPECT_STREQ(out, "ZK");
    EXPECT_EQ(deviceIdGetField(0, "CLS", out, sizeof out), -1);
    EXPECT_EQ(deviceIdEnumerateKeys(0, nullptr, nullptr), 4);
    EXPECT_EQ(deviceIdCountToken(0, "PCL"), 1);
    ASSERT_GE(dmSetString(key::kDeviceId, "MFG:ZK;MODEL:Old 1;", 0), 0);
    ASSERT_EQ(deviceIdGetModel(0, out, sizeof out), 0);
    EXPECT_STREQ(out, "Old 1");
    ASSERT_GE(dmSetString(key::kDeviceId, "MFG:ZK;", 0), 0);
    EXPECT_EQ(deviceIdGetModel(0, out, sizeof out), -1);

    struct Row {
        const char* pattern;
        const char* text;
        bool match;
    } rows[] = {{"PCL*", "PCLXL", true}, {"PCL", "PCLXL", false}, {"PCL", "PCL", true}, {"PCLX*", "PCL", false}};
    // A result of 0 means a match, as with strcmp. Only a trailing star lets a pattern cover a
    // longer text.
    for (const Row& r : rows)
        EXPECT_EQ(deviceIdWildcardStrcmp(r.pattern, r.text, 0) == 0, r.match) << r.pattern << " " << r.text;
    const char* hex = "1aF;";
    uint32_t v = 0;
    // The parser moves the pointer past the digits it used and leaves it on the semicolon, so the
    // second call finds no digit and fails.
    EXPECT_EQ(deviceIdParseHex(&hex, &v), 0);
    EXPECT_EQ(v, 0x1afu);
    EXPECT_STREQ(hex, ";");
    EXPECT_EQ(deviceIdParseHex(&hex, &v), -1);
}

}  // namespace
}  // namespace printerlink
