// Messages, encodings, status and error texts, and the platform layer, all bounded.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/charset/charset.h"
#include "config/nls/nls_private.h"
#include "config/nls/test/nls_fixture.h"
#include "services/zk/zk.h"

namespace {

using namespace nlstest;

// Checks the finished texts: filled messages, cut and converted output, status and error texts,
// language names and the platform entry points. The fixture installs a French pack with extra
// strings chosen to strain the placeholder and length rules, and language 0 is used where the
// built-in English text is wanted. Results are compared both as text and as returned length, since
// callers rely on the two agreeing. The platform tests stand outside the fixture and install what
// they need themselves.
constexpr int kFrench = 1;

class NlsText : public ::testing::Test {
protected:
    void SetUp() override {
        nlspack::Strings fr = french();
        fr[0x2058] = "%1 of %2";
        // Has a '%' before a space, before a letter and at the very end, none of which is a
        // placeholder.
        fr[0x2056] = "100% %x sûr%";
        // Longer than the 255 bytes that nlsGetCharMessage allows an argument.
        fr[0x2055] = std::string(300, 'L');
        ASSERT_TRUE(install(partition({pack("fren", fr)})));
    }
};

TEST_F(NlsText, MessagePlaceholders) {
    struct Case {
        const char* name;
        int id;
        const char *t1, *t2;
        const char* text;
    } cases[] = {
        {"both texts", 0x2058, "3", "5", "3 of 5"},
        {"null second text drops its placeholder", 0x2058, "3", nullptr, "3 of "},
        {"second before first", 0x2057, "a", "b", "a sur b"},
        {"percent before other characters and at the end", 0x2056, "x", "y", "100% %x sûr%"},
    };
    for (auto& c : cases) {
        char out[64];
        int n = nlsGetMessage(c.id, out, sizeof out, kFrench, NLS_ENC_UTF8, c.t1, c.t2);
        EXPECT_STREQ(out, c.text) << c.name;
        // The result counts bytes, not characters, so it must equal strlen even with the two-byte
        // û.
        EXPECT_EQ(n, int(strlen(c.text))) << c.name;
    }
    char out[32];
    nlsGetIntMessage(0x2058, out, sizeof out, kFrench, NLS_ENC_UTF8, -7, 12);
    EXPECT_STREQ(out, "-7 of 12");
}

TEST_F(NlsText, OutputsAreBoundedAndCutOnCharacters) {
    std::string longText(2000, 'h');
    char out[8];
    // The filler shows whether anything is written past the size passed in.
    memset(out, 'Z', sizeof out);
    // A size of 6 in an 8-byte buffer gives five letters and a NUL at out[5], so out[6] must keep
    // its filler.
    int n = nlsGetMessage(0x2058, out, 6, kFrench, NLS_ENC_UTF8, longText.c_str(), "5");
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(out, "hhhhh");
    EXPECT_EQ(out[6], 'Z');
    // "Prêt": the cut never splits the two bytes of ê.
    char small[4];
    EXPECT_EQ(nlsGetString(0x2E, small, sizeof small, kFrench, NLS_ENC_UTF8), 2);
    EXPECT_STREQ(small, "Pr");
    char buf[12] = "ab";
    // The result is the total: 2 bytes already there plus 5 for "Prêt".
    EXPECT_EQ(nlsAppendString(buf, sizeof buf, 0x2E, kFrench, NLS_ENC_UTF8), 7);
    EXPECT_STREQ(buf, "abPrêt");
    // With a size of 9 and 7 bytes used, two are left: one for "P" and one for the NUL.
    EXPECT_EQ(nlsAppendString(buf, 9, 0x2E, kFrench, NLS_ENC_UTF8), 8);
    EXPECT_STREQ(buf, "abPrêtP");
}

TEST_F(NlsText, EncodingsFollowTheLanguage) {
    char out[32];
    // French's own set is Roman-8 (ê is 0xC1); 0x7E is ISO 8859-1 (0xEA).
    EXPECT_EQ(nlsGetString(0x2E, out, sizeof out, kFrench, NLS_ENC_OWN), 4);
    EXPECT_EQ(std::string(out), "Pr\xC1t");
    nlsGetString(0x2E, out, sizeof out, kFrench, NLS_ENC_ISO_8859_1);
    EXPECT_EQ(std::string(out), "Pr\xEAt");
    // 0x33 is neither UTF-8 nor ISO 8859-1, so the language decides: Russian has its own set, and
    // unknown language 99 gets English's. A UTF-8 request is returned as it is.
    EXPECT_EQ(nlsResolveLegacyEncoding(17, 0x33), NLS_ENC_ISO_8859_5);
    EXPECT_EQ(nlsResolveLegacyEncoding(99, 0x33), NLS_ENC_ROMAN8);
    EXPECT_EQ(nlsResolveLegacyEncoding(17, NLS_ENC_UTF8), NLS_ENC_UTF8);
}

TEST_F(NlsText, ALongParameterStringIsCutNotFatal) {
    char out[600];
    int n = nlsGetCharMessage(0x2058, out, sizeof out, kFrench, NLS_ENC_UTF8, 0x2055, 0x2E);
    // 255 bytes of the cut string, 4 of " of ", then "Prêt" with 4 characters and one extra byte
    // for ê. The buffer holds 600 bytes, so the cut comes from the argument limit alone.
    EXPECT_EQ(n, 255 + 4 + 4 + 1);
    EXPECT_EQ(std::string(out), std::string(255, 'L') + " of Prêt");
}

TEST_F(NlsText, StatusTexts) {
    struct Case {
        const char* name;
        bool ioCard;
        int a, b;
        const char* text;
    } cases[] = {
        {"card initializing by state", true, 2, 0, "I/O Card Initializing"},
        {"card initializing by code", true, 1, 0xF3, "I/O Card Initializing"},
        {"card ready", true, 1, 0, "I/O Card Ready"},
        {"card ready English only", true, 1, 0x88, "I/O Card Ready - English Only"},
        {"card not ready", true, 1, 0x12, "I/O Card Not Ready"},
        {"ready", false, 1, 0, "Ready"},
        {"initializing", false, 1, 0xF0, "Initializing"},
        {"displayed code", false, 1, 92, "55"},
        {"plain code", false, 1, 0x1F, "1F"},
        {"not in use", false, 2, 7, "Not In Use"},
        {"disabled", false, 3, 0, "Disabled"},
    };
    for (auto& c : cases) {
        char out[64];
        // For a card a and b are state and code, otherwise kind and code. Code 92 translates to
        // 85, which is 0x55, while 0x1F has no translation and shows as itself.
        if (c.ioCard) nlsGetIoCardStatus(c.a, c.b, out, sizeof out, 0, NLS_ENC_UTF8);
        else nlsGetErrorStatus(c.a, c.b, out, sizeof out, 0, NLS_ENC_UTF8);
        EXPECT_STREQ(out, c.text) << c.name;
    }
}

TEST_F(NlsText, ErrorCodesAndMessages) {
    // 5 has no entry of its own and stays 5; 300 is outside the table and gives 0.
    const int displayed[][2] = {{85, 86}, {92, 85}, {108, 91}, {137, 135}, {5, 5}, {300, 0}};
    for (auto& d : displayed) EXPECT_EQ(nlsConvertErrorCode(d[0]), d[1]) << d[0];
    struct Case {
        int code, width;
        const char* text;
    } cases[] = {
        {0, 10, ""},
        {20, 16, "  Disconnected  "},
        {6, 10, "  AUTHENTI"},
        {11, 28, "  AUTHENTICATION IN PROGRESS"},
        {34, 29, "  UNABLE TO CONNECT TO SERVER"},
        {244, 24, "  BOOTP/DHCP IN PROGRESS"},
        {241, 29, "  TRYING TO CONNECT TO SERVER"},
        {135, 4, "    "},
    };
    // "  Disconnected" has 14 characters, so width 16 adds two blanks, while width 10 cuts code 6
    // to two blanks and eight letters. Codes 34 and 244 share the messages of 29 and 92, and 135
    // has none, which leaves blanks.
    for (auto& c : cases) {
        char out[64];
        nlsGetErrorMsg(c.code, out, sizeof out, c.width, 0, NLS_ENC_UTF8);
        EXPECT_STREQ(out, c.text) << c.code;
    }
    char out[64];
    // Code 20 reads id 0x07E4. The text has 12 characters but 14 bytes, so the two trailing blanks
    // prove that width counts characters.
    nlsGetErrorMsg(20, out, sizeof out, 14, kFrench, NLS_ENC_UTF8);
    EXPECT_STREQ(out, "  Déconnecté  ");
}

TEST_F(NlsText, LanguageInfo) {
    NlsLanguageInfo info;
    EXPECT_EQ(nlsGetLanguageInfo(0, &info), 1);
    EXPECT_STREQ(info.englishName, "English");
    // Index 19 is the last entry, yet its id is 20, because the table has no id 10.
    EXPECT_EQ(nlsGetLanguageInfo(19, &info), 20);
    EXPECT_EQ(info.id, 20);
    EXPECT_STREQ(info.ownName, "한국어");
    EXPECT_EQ(nlsGetLanguageInfo(20, &info), -1);
    EXPECT_EQ(nlsGetLanguageInfo(0, nullptr), -1);
    // Room for seven letters, so "Traditional Chinese" is cut.
    char name[8];
    nlsGetLanguageName(15, name, sizeof name);
    EXPECT_STREQ(name, "Traditi");
    nlsGetLanguageName(10, name, sizeof name);
    EXPECT_STREQ(name, "");
}

TEST(NlsPlatform, IdMaps) {
    const int languages[][2] = {{12, 16}, {20, 0}, {27, 1}, {77, 12}, {31, 26}, {1, 0}};
    for (auto& l : languages) EXPECT_EQ(nlsMapConvertLanguageId(l[0]), l[1]) << l[0];
    // The reverse of 27 giving 1 above. Store id 10, in contrast, maps to 20, and 20 maps back to
    // 0.
    EXPECT_EQ(nls_arch_brantle_ConvertBrantleLanguageId(1), 27);
    EXPECT_EQ(nls_arch_brantle_ConvertBrantleLanguageId(10), 20);
    const int encodings[][2] = {{1, 0x7E}, {10, 0x7F}, {11, 0}, {12, 6}, {3, 0x7E}};
    for (auto& e : encodings) EXPECT_EQ(nlsMapConvertSymbolId(e[0]), e[1]) << e[0];
    EXPECT_EQ(nls_arch_brantle_ConvertBrantleSymbolSet(6), 12);
    EXPECT_EQ(nls_arch_brantle_ConvertBrantleSymbolSet(0x80), 1);
}

TEST(NlsPlatform, TheStoreAnswersTheZkLayer) {
    ASSERT_TRUE(install(partition({pack("fren", french())})));
    // Run after the partition is installed and before the first zk lookup.
    ASSERT_EQ(brantleNLSInit(), 0);
    char out[32];
    // Platform language 27 is French.
    ASSERT_GT(zkNLSGetUtf8String(0x4C, 27, 0x66, 14, sizeof out, out), 0);
    EXPECT_STREQ(out, "Carte E/S prête");
    ASSERT_GT(zkNLSGetUtf8String(0x4C, 20, 0x66, 0, sizeof out, out), 0);
    EXPECT_STREQ(out, "I/O Card Ready");
}

TEST(NlsPlatform, ZkEntriesCheckTheirArguments) {
    char out[16];
    // Cleared so that the value checked below can only come from the call.
    errno = 0;
    EXPECT_EQ(zkNLSGetUtf8String_brantle(0x4C, 20, 0, 17, sizeof out, out), -1);
    // The code does not fit a positive 32-bit int, so errno is compared as unsigned.
    EXPECT_EQ(unsigned(errno), 0x90000008u);
    EXPECT_EQ(zkNLSGetUtf8String_brantle(0x4C, 20, 0, 3, sizeof out, nullptr), -1);
    EXPECT_EQ(unsigned(errno), 0x90000009u);
    // Here 16 is accepted as fourth argument where 17 was refused. Size 5 leaves room for four
    // characters, and the cut text is still a success with its length as result.
    EXPECT_EQ(zkNLSGetUtf8String_brantle(0x4C, 20, 0, 16, 5, out), 4);
    EXPECT_STREQ(out, "I/O ");

    struct Case {
        const char* name;
        const char* text;
        int encoding, size, result;
        const char* out;
    } cases[] = {
        {"ISO 8859-1", "café", 1, 16, 4, "caf\xE9"},
        {"Roman-8", "café", 11, 16, 4, "caf\xC5"},
        {"no code in the set", "café€", 1, 16, -1, "caf\xE9-"},
        {"longer than the room", "abcdef", 1, 4, -1, "abc"},
        {"own encoding refused", "abc", 10, 16, -1, ""},
        {"encoding 15 refused", "abc", 15, 16, -1, ""},
    };
    for (auto& c : cases) {
        // Old content makes it visible that a refused encoding empties the buffer. A failure
        // during conversion instead leaves what was written: "abc" in a room of 4, or '-' in place
        // of the €.
        char buf[16] = "junk";
        EXPECT_EQ(zkNLSEncodeString(c.text, c.encoding, c.size, buf), c.result) << c.name;
        EXPECT_EQ(std::string(buf), c.out) << c.name;
    }
    char buf[4] = "xyz";
    // A null text is reported with the same errno as a null output above, and the buffer is still
    // emptied.
    EXPECT_EQ(zkNLSEncodeString(nullptr, 1, sizeof buf, buf), -1);
    EXPECT_EQ(unsigned(errno), 0x90000009u);
    EXPECT_STREQ(buf, "");
}

}  // namespace
