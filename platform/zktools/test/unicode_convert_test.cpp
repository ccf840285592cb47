// Conversions between the Unicode encoding forms, checked against iconv.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zktools/test/peer_tool.h"
#include "platform/zktools/zktools.h"

namespace {

using namespace zkTools::utf8;

// Low byte first whatever the host's byte order, to match iconv's UTF-16LE: 0x20AC becomes AC 20.
std::string littleEndianBytes(const UTF16* units, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += char(units[i] & 0xFF);
        out += char(units[i] >> 8);
    }
    return out;
}

// The same for UTF-32LE, four bytes a unit: 0x1F600 becomes 00 F6 01 00.
std::string littleEndianBytes(const UTF32* units, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        for (int shift = 0; shift < 32; shift += 8) out += char((units[i] >> shift) & 0xFF);
    }
    return out;
}

// The last sample holds the first and last code points of the two-, three- and four-byte forms:
// U+0080, U+07FF, U+0800, U+FFFF, U+10000 and U+10FFFF. The German one is split in two literals
// because a hex escape takes in every hex digit after it, and the e that follows is one.
const char* const kSamples[] = {
    "plain ASCII text",
    "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
    "emoji \xF0\x9F\x98\x80 and \xF0\x9F\x96\xA8 beyond the basic plane",
    "edges \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
};

// Each sample is converted from UTF-8 to both wider forms and compared with iconv. Those results
// then become the source for the remaining directions, so a failure in the first half makes the
// second half meaningless; the ASSERT lines stop the test there.
TEST(UnicodeConvert, AgreesWithIconv) {
    for (const char* sample : kSamples) {
        std::string text(sample);
        auto* src = reinterpret_cast<const UTF8*>(text.data());
        // Ample room: one to three UTF-8 bytes make one unit and four bytes make two, so the units
        // never outnumber the bytes.
        std::vector<UTF16> u16(text.size() * 2);
        // The converters advance the source and target pointers they are given, so src keeps the
        // start for the checks and for the second conversion.
        const UTF8* s = src;
        UTF16* t16 = u16.data();
        // The end of the target is worked out from t16 before the call moves it.
        ASSERT_EQ(ConvertUTF8toUTF16(&s, src + text.size(), &t16, t16 + u16.size(),
                                     strictConversion),
                  conversionOK)
            << sample;
        EXPECT_EQ(s, src + text.size());
        auto iconv16 = zktest::runOnFile("iconv -f UTF-8 -t UTF-16LE", text);
        ASSERT_EQ(iconv16.status, 0) << iconv16.output;
        // t16 now stands behind the last unit written, so the unused rest of the vector is left
        // out of the comparison.
        EXPECT_EQ(littleEndianBytes(u16.data(), size_t(t16 - u16.data())), iconv16.output)
            << sample;

        // One UTF-32 unit per character, and a character takes at least one byte.
        std::vector<UTF32> u32(text.size());
        // Back to the start, since the first conversion left s at the end.
        s = src;
        UTF32* t32 = u32.data();
        ASSERT_EQ(ConvertUTF8toUTF32(&s, src + text.size(), &t32, t32 + u32.size(),
                                     strictConversion),
                  conversionOK);
        auto iconv32 = zktest::runOnFile("iconv -f UTF-8 -t UTF-32LE", text);
        ASSERT_EQ(iconv32.status, 0) << iconv32.output;
        EXPECT_EQ(littleEndianBytes(u32.data(), size_t(t32 - u32.data())), iconv32.output)
            << sample;

        // And back: UTF-16 to UTF-32 to UTF-16 and to UTF-8 give the start again.
        const UTF16* from16 = u16.data();
        std::vector<UTF32> via32(u16.size());
        UTF32* to32 = via32.data();
        ASSERT_EQ(ConvertUTF16toUTF32(&from16, t16, &to32, to32 + via32.size(), strictConversion),
                  conversionOK);
        // The UTF-32 reached through UTF-16 must equal the one made directly from UTF-8, surrogate
        // pairs included.
        EXPECT_EQ(std::vector<UTF32>(via32.data(), to32), std::vector<UTF32>(u32.data(), t32));
        const UTF32* from32 = u32.data();
        std::vector<UTF16> back16(u16.size());
        UTF16* to16 = back16.data();
        ASSERT_EQ(ConvertUTF32toUTF16(&from32, t32, &to16, to16 + back16.size(), strictConversion),
                  conversionOK);
        EXPECT_EQ(std::vector<UTF16>(back16.data(), to16), std::vector<UTF16>(u16.data(), t16));
        from16 = u16.data();
        // Exactly the size of the original text: a longer result would fail with a full target,
        // and a shorter one would leave zero bytes that the comparison shows.
        std::string back8(text.size(), '\0');
        auto* to8 = reinterpret_cast<UTF8*>(back8.data());
        ASSERT_EQ(ConvertUTF16toUTF8(&from16, t16, &to8, to8 + back8.size(), strictConversion),
                  conversionOK);
        EXPECT_EQ(back8, text);
        from32 = u32.data();
        std::string back8b(text.size(), '\0');
        to8 = reinterpret_cast<UTF8*>(back8b.data());
        ASSERT_EQ(ConvertUTF32toUTF8(&from32, t32, &to8, to8 + back8b.size(), strictConversion),
                  conversionOK);
        EXPECT_EQ(back8b, text);
    }
}

// Three judges per text: the converter must name the kind of error, iconv must exit with a
// failure, and the wrapper must return -1.
TEST(UnicodeConvert, IllFormedUtf8IsRefusedLikeIconv) {
    struct Case {
        const char* name;
        std::string text;
        ConversionResult expect;
    };
    // The overlong forms spell a slash (0x2F) in two and three bytes, ED A0 80 would be U+D800,
    // and F4 90 80 80 would be U+110000. Only the cut-off sequence is expected as exhausted, since
    // more bytes could still complete it.
    const Case cases[] = {
        {"a byte that cannot lead", "ab\xFF" "cd", sourceIllegal},
        {"an overlong two-byte form", "\xC0\xAF", sourceIllegal},
        {"an overlong three-byte form", "\xE0\x80\xAF", sourceIllegal},
        {"an encoded surrogate", "\xED\xA0\x80", sourceIllegal},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", sourceIllegal},
        {"a lone continuation byte", "x\x80y", sourceIllegal},
        {"a sequence cut off at the end", "ok\xE2\x82", sourceExhausted},
    };
    for (const Case& c : cases) {
        auto* src = reinterpret_cast<const UTF8*>(c.text.data());
        const UTF8* s = src;
        UTF16 out[16];
        UTF16* t = out;
        // No text is longer than five bytes, so 16 units cannot run out and the result has to come
        // from the source.
        EXPECT_EQ(ConvertUTF8toUTF16(&s, src + c.text.size(), &t, out + 16, strictConversion),
                  c.expect)
            << c.name;
        EXPECT_NE(s, src + c.text.size()) << c.name;   // stopped before the bad character
        EXPECT_NE(zktest::runOnFile("iconv -f UTF-8 -t UTF-16LE", c.text).status, 0) << c.name;
        EXPECT_EQ(convert_utf8_to_utf16(c.text.c_str(), out, sizeof out), -1) << c.name;
    }
}

// The wrapper takes the target's size in bytes: these 8 bytes hold four units. Four characters
// fill it completely and still succeed, so no room is needed for a terminator.
TEST(UnicodeConvert, WrapperReportsEveryFailure) {
    UTF16 out[4];
    EXPECT_EQ(convert_utf8_to_utf16("abcd", out, sizeof out), 0);
    EXPECT_EQ(out[3], 'd');
    EXPECT_EQ(convert_utf8_to_utf16("abcde", out, sizeof out), -1);   // one unit too many
    // A character that needs a surrogate pair where only one unit is left.
    EXPECT_EQ(convert_utf8_to_utf16("abc\xF0\x9F\x98\x80", out, sizeof out), -1);
    EXPECT_EQ(convert_utf8_to_utf16("", out, sizeof out), 0);
}

TEST(UnicodeConvert, LenientModeReplacesUnpairedSurrogates) {
    // 0xD800 is followed by a letter instead of a low surrogate, and 0xDC00 has no high surrogate
    // before it.
    const UTF16 lone[] = {'a', 0xD800, 'b', 0xDC00};
    struct Case {
        const char* name;
        ConversionFlags flags;
        ConversionResult expect;
        std::vector<UTF32> out;
    };
    const Case cases[] = {
        {"strict stops at the first", strictConversion, sourceIllegal, {'a'}},
        {"lenient replaces both", lenientConversion, conversionOK, {'a', 0xFFFD, 'b', 0xFFFD}},
    };
    for (const Case& c : cases) {
        const UTF16* s = lone;
        UTF32 out[8];
        UTF32* t = out;
        EXPECT_EQ(ConvertUTF16toUTF32(&s, lone + 4, &t, out + 8, c.flags), c.expect) << c.name;
        // Only the units up to t count, so the strict case also checks that the letter before the
        // bad unit was written and nothing after it.
        EXPECT_EQ(std::vector<UTF32>(out, t), c.out) << c.name;
    }
    // A high surrogate at the very end is a cut-off pair, not an illegal one.
    const UTF16 cut[] = {'a', 0xD83D};
    const UTF16* s = cut;
    UTF32 out[4];
    UTF32* t = out;
    EXPECT_EQ(ConvertUTF16toUTF32(&s, cut + 2, &t, out + 4, strictConversion), sourceExhausted);
    // One past the last code point, U+10FFFF, and so beyond what a surrogate pair can express.
    const UTF32 big[] = {0x110000};
    const UTF32* b = big;
    UTF16 o16[4];
    UTF16* t16 = o16;
    EXPECT_EQ(ConvertUTF32toUTF16(&b, big + 1, &t16, o16 + 4, strictConversion), sourceIllegal);
}

TEST(UnicodeConvert, LegalSequenceCheck) {
    struct Case {
        const char* bytes;
        bool legal;
    };
    // The refused ones in order: a lead byte without its continuation, the letter A (0x41) spelled
    // in two bytes, the surrogate U+DFFF, and a lead byte whose values start at U+140000.
    const Case cases[] = {
        {"A", true},          {"\xC3\xA9", true},   {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true}, {"\xC3", false},  {"\xC1\x81", false},
        {"\xED\xBF\xBF", false},    {"\xF5\x80\x80\x80", false},
    };
    for (const Case& c : cases) {
        auto* s = reinterpret_cast<const UTF8*>(c.bytes);
        // The end pointer stands at the terminator, so the lone lead byte is judged by the length
        // available.
        EXPECT_EQ(isLegalUTF8Sequence(s, s + strlen(c.bytes)), c.legal) << c.bytes;
    }
}

}  // namespace
