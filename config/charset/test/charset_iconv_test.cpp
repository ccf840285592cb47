// The legacy tables against glibc's iconv: every UCS-2 character to each set and every byte
// back, with the places where the card deliberately differs listed one by one.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "config/charset/charset.h"

namespace {

constexpr uint32_t kSurrogateFirst = 0xD800;
constexpr uint32_t kSurrogateLast = 0xDFFF;

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> convert(const std::string& in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char outBuf[16];
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = outBuf;
        size_t dstLeft = sizeof outBuf;
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) return std::nullopt;
        return std::string(outBuf, size_t(dst - outBuf));
    }

private:
    iconv_t cd_;
};

std::string utf16le(uint16_t c) { return std::string{char(c & 0xFF), char(c >> 8)}; }

// A difference between the card and iconv: the character or byte, what the card gives and
// what iconv gives (-1 for "no code").
struct Diff {
    uint32_t from;
    int ours;
    int theirs;
    bool operator<(const Diff& o) const { return from < o.from; }
    bool operator==(const Diff& o) const {
        return from == o.from && ours == o.ours && theirs == o.theirs;
    }
};

std::string show(const std::set<Diff>& diffs) {
    std::string s;
    char line[64];
    for (const Diff& d : diffs) {
        snprintf(line, sizeof line, "  0x%04X: card %d, iconv %d\n", d.from, d.ours, d.theirs);
        s += line;
    }
    return s;
}

struct LegacySet {
    const char* name;
    int encoding;
    std::set<Diff> toLegacy;   // the deliberate differences, Unicode to the set
};

const LegacySet kSets[] = {
    // Mac OS Roman follows Apple's present mapping: 0xC6 is INCREMENT (glibc: GREEK CAPITAL
    // DELTA) and 0xF0 the Apple logo U+F8FF (glibc: U+E01E).
    {"MACINTOSH", NLS_ENC_MAC_ROMAN, {{0x0394, -1, 0xC6}, {0x2206, 0xC6, -1},
                                       {0xE01E, -1, 0xF0}, {0xF8FF, 0xF0, -1}}},
    {"ROMAN8", NLS_ENC_ROMAN8, {}},
    {"ISO-8859-2", NLS_ENC_ISO_8859_2, {}},
    {"ISO-8859-5", NLS_ENC_ISO_8859_5, {}},
    {"ISO-8859-9", NLS_ENC_ISO_8859_9, {}},
};

class CharsetIconv : public ::testing::TestWithParam<LegacySet> {};

TEST_P(CharsetIconv, EveryCharacterToTheSetAgreesExceptTheListedOnes) {
    const LegacySet& set = GetParam();
    Iconv cv(set.name, "UTF-16LE");
    ASSERT_TRUE(cv.ok()) << set.name;
    std::set<Diff> diffs;
    for (uint32_t c = 1; c <= 0xFFFF; ++c) {
        if (c >= kSurrogateFirst && c <= kSurrogateLast) continue;
        char code;
        int ours = nlsConvertUnicodeUCS2ToLegacy(uint16_t(c), &code, set.encoding) == 0
                       ? uint8_t(code) : -1;
        auto r = cv.convert(utf16le(uint16_t(c)));
        int theirs = r && r->size() == 1 ? uint8_t((*r)[0]) : -1;
        if (ours != theirs) diffs.insert({c, ours, theirs});
    }
    EXPECT_EQ(diffs, set.toLegacy) << "differences:\n" << show(diffs);
}

INSTANTIATE_TEST_SUITE_P(Sets, CharsetIconv, ::testing::ValuesIn(kSets),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// Decodes one byte of a set with iconv; -1 when iconv has no character for it.
int iconvByte(Iconv& cv, uint8_t b) {
    auto r = cv.convert(std::string(1, char(b)));
    if (!r || r->size() != 2) return -1;
    return uint8_t((*r)[0]) | uint8_t((*r)[1]) << 8;
}

// Decodes one byte through the card's own UTF-8 output of a byte-to-UTF-8 conversion.
int cardByte(int (*toUtf8)(const char*, char*, size_t), uint8_t b) {
    char in[2] = {char(b), 0};
    char out[8];
    if (toUtf8(in, out, sizeof out) <= 0) return -1;
    uint16_t c;
    nlsConvertUnicodeUTF8ToUnicodeUCS2(out, &c);
    return c;
}

TEST(CharsetIconvBytes, MacRomanBytesDecodeLikeIconvExceptTheListedOnes) {
    Iconv cv("UTF-16LE", "MACINTOSH");
    ASSERT_TRUE(cv.ok());
    std::set<Diff> diffs;
    for (int b = 0x80; b <= 0xFF; ++b) {
        int ours = cardByte(nlsConvertStringAppleMacRomanToUnicodeUTF8, uint8_t(b));
        int theirs = iconvByte(cv, uint8_t(b));
        if (ours != theirs) diffs.insert({uint32_t(b), ours, theirs});
    }
    std::set<Diff> expected{{0xC6, 0x2206, 0x0394}, {0xF0, 0xF8FF, 0xE01E}};
    EXPECT_EQ(diffs, expected) << show(diffs);
}

TEST(CharsetIconvBytes, Iso8859_1BytesDecodeLikeIconv) {
    Iconv cv("UTF-16LE", "ISO-8859-1");
    ASSERT_TRUE(cv.ok());
    for (int b = 1; b <= 0xFF; ++b)
        EXPECT_EQ(cardByte(nlsConvertStringISO_8859_1ToUnicodeUTF8, uint8_t(b)),
                  iconvByte(cv, uint8_t(b))) << b;
}

// The reverse Roman-8 table, seen through the Roman-8 to ISO 8859-1 conversion: bytes whose
// character lies in ISO 8859-1 must agree with iconv; the others give the no-code mark.
TEST(CharsetIconvBytes, Roman8BytesDecodeLikeIconvExceptTheListedOnes) {
    Iconv cv("UTF-16LE", "ROMAN8");
    ASSERT_TRUE(cv.ok());
    std::set<Diff> diffs;
    for (int b = 0xA0; b <= 0xFF; ++b) {
        char in[2] = {char(b), 0};
        char out[2];
        ASSERT_EQ(nlsConvertStringZKRoman8ToISO_8859_1(in, out, sizeof out), 1);
        int theirs = iconvByte(cv, uint8_t(b));
        int ours = uint8_t(out[0]);
        if (ours == NLS_NO_CODE_CHAR && (theirs < 0 || theirs > 0xFF)) continue;
        if (ours != theirs) diffs.insert({uint32_t(b), ours, theirs});
    }
    // Byte 0xFF reads back as DEL; iconv has no character for it.
    std::set<Diff> expected{{0xFF, 0x7F, -1}};
    EXPECT_EQ(diffs, expected) << show(diffs);
}

}  // namespace
