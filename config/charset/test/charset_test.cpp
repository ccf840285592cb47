// Decoding rules, the characters the legacy sets treat specially, bounded outputs and the
// UTF-8 helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/charset/charset.h"

namespace {

// Steps through the text by the byte count the decoder returns, as its callers do. The loop ends
// because only the terminator gives 0; malformed bytes consume at least one.
std::vector<uint16_t> decodeAll(const char* text) {
    std::vector<uint16_t> out;
    for (;;) {
        uint16_t c;
        int used = nlsConvertUnicodeUTF8ToUnicodeUCS2(text, &c);
        if (used == 0) return out;
        out.push_back(c);
        text += used;
    }
}

TEST(CharsetDecode, MalformedInputGivesBlanks) {
    // Some literals are split, as in "\xC3" "A", because a hex escape takes in every hex digit
    // that follows it and would swallow the letter. The letter after a bad sequence shows that
    // decoding resumes at the right byte.
    struct Case {
        const char* name;
        const char* text;
        std::vector<uint16_t> chars;
    } cases[] = {
        {"ascii", "Az", {'A', 'z'}},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", {0x00E9, 0x20AC}},
        {"truncated two-byte then letter", "\xC3" "A", {0x20, 'A'}},
        {"truncated three-byte then letter", "\xE2\x82" "B", {0x20, 'B'}},
        {"four-byte sequence is one blank", "\xF0\x9F\x98\x80" "x", {0x20, 'x'}},
        {"stray continuations are one blank", "\x80\x81" "y", {0x20, 'y'}},
        {"overlong NUL", "\xC0\x80" "z", {0x20, 'z'}},
        {"overlong slash in three bytes", "\xE0\x80\xAF", {0x20}},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeAll(c.text), c.chars) << c.name;
}

TEST(CharsetDecode, TerminatorConsumesNothing) {
    // Starting from 1 shows that the decoder stores a 0 at the terminator and does not just leave
    // the output alone.
    uint16_t c = 1;
    EXPECT_EQ(nlsConvertUnicodeUTF8ToUnicodeUCS2("", &c), 0);
    EXPECT_EQ(c, 0);
}

TEST(CharsetEncode, OutputIsBoundedAndTerminated) {
    // The failing rows are each one byte short: U+20AC with size 3 has room for its three bytes
    // but not for the terminator, so the result is -1 and an empty string.
    struct Case {
        uint16_t c;
        size_t size;
        int result;
        const char* out;
    } cases[] = {
        {'A', 2, 1, "A"},       {0x00E9, 3, 2, "\xC3\xA9"}, {0x20AC, 4, 3, "\xE2\x82\xAC"},
        {0x20AC, 3, -1, ""},    {0x00E9, 2, -1, ""},        {'A', 1, -1, ""},
    };
    for (const Case& c : cases) {
        char out[8];
        // The fill makes a stray write visible. The sizes go up to 4, so out[c.size] is inside the
        // array and must still hold the X afterwards.
        memset(out, 'X', sizeof out);
        EXPECT_EQ(nlsConvertUnicodeUCS2ToUnicodeUTF8(c.c, out, c.size), c.result) << c.c;
        EXPECT_STREQ(out, c.out) << c.c;
        EXPECT_EQ(out[c.size], 'X') << "wrote past the buffer for " << c.c;
    }
}

TEST(CharsetLegacy, SpecialCharacters) {
    // Codes 1 and 4 are not in the enumeration: characters below U+00A0 still pass through them
    // unchanged, while U+00E9 has no code. Rows with result -1 also check that the '-' was stored.
    struct Case {
        const char* name;
        uint16_t c;
        int encoding;
        int result;
        uint8_t code;
    } cases[] = {
        {"euro has no Latin-2 code", 0x20AC, NLS_ENC_ISO_8859_2, -1, '-'},
        {"e acute in Roman-8", 0x00E9, NLS_ENC_ROMAN8, 0, 0xC5},
        {"em dash in Roman-8", 0x2014, NLS_ENC_ROMAN8, 0, 0xF6},
        {"C1 control passes Roman-8", 0x0085, NLS_ENC_ROMAN8, 0, 0x85},
        {"C1 control has no Mac code", 0x0085, NLS_ENC_MAC_ROMAN, -1, '-'},
        {"Latin-1 is itself", 0x00FF, NLS_ENC_ISO_8859_1, 0, 0xFF},
        {"Latin-1 stops at U+00FF", 0x0100, NLS_ENC_ISO_8859_1, -1, '-'},
        {"code 1 has no upper half", 0x00E9, 1, -1, '-'},
        {"code 4 passes C1 controls", 0x009F, 4, 0, 0x9F},
        {"Cyrillic Io", 0x0401, NLS_ENC_ISO_8859_5, 0, 0xA1},
        {"Cyrillic section sign", 0x00A7, NLS_ENC_ISO_8859_5, 0, 0xFD},
        {"Cyrillic numero", 0x2116, NLS_ENC_ISO_8859_5, 0, 0xF0},
        // Outside ISO 8859-5: their places belong to the soft hyphen, numero and section.
        {"U+040D has no Cyrillic code", 0x040D, NLS_ENC_ISO_8859_5, -1, '-'},
        {"U+0450 has no Cyrillic code", 0x0450, NLS_ENC_ISO_8859_5, -1, '-'},
        {"U+045D has no Cyrillic code", 0x045D, NLS_ENC_ISO_8859_5, -1, '-'},
        {"Turkish dotless i", 0x0131, NLS_ENC_ISO_8859_9, 0, 0xFD},
        {"Latin-1 eth has no Turkish code", 0x00F0, NLS_ENC_ISO_8859_9, -1, '-'},
        {"caron in Latin-2", 0x02C7, NLS_ENC_ISO_8859_2, 0, 0xB7},
        {"Mac Apple logo", 0xF8FF, NLS_ENC_MAC_ROMAN, 0, 0xF0},
    };
    for (const Case& c : cases) {
        // No row expects a code of 0, so a call that failed to store anything would show up.
        char out = 0;
        EXPECT_EQ(nlsConvertUnicodeUCS2ToLegacy(c.c, &out, c.encoding), c.result) << c.name;
        EXPECT_EQ(uint8_t(out), c.code) << c.name;
    }
}

TEST(CharsetLegacy, StringConversionReportsAndBounds) {
    char out[16];
    int all = -1;
    // Six characters give six bytes although the input has nine: e acute becomes the single byte
    // 0xC5, and the euro, which has no Roman-8 code, becomes '-' and clears the flag.
    EXPECT_EQ(nlsConvertStringUnicodeUTF8ToLegacy("caf\xC3\xA9 \xE2\x82\xAC", out, sizeof out,
                                                  NLS_ENC_ROMAN8, &all), 6);
    EXPECT_STREQ(out, "caf\xC5 -");
    EXPECT_EQ(all, 0);

    // Size 4 leaves three characters and the terminator. The flag, still 0 from the call above, is
    // set again, and characters lost to the cut do not clear it.
    EXPECT_EQ(nlsConvertStringUnicodeUTF8ToLegacy("abcdef", out, 4, NLS_ENC_ROMAN8, &all), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(all, 1);

    // In place, the two bytes C5 A0 shrink to A9, so the text goes from six bytes to five and the
    // write position never overtakes the read position.
    char text[] = "\xC5\xA0koda";   // S caron
    EXPECT_EQ(nlsTransformStringUnicodeUTF8ToLegacy(text, NLS_ENC_ISO_8859_2), 5);
    EXPECT_STREQ(text, "\xA9koda");
}

TEST(CharsetLegacy, ByteSetsToUtf8StopAtTheBufferOnACharacterBoundary) {
    char out[8];
    memset(out, 'X', sizeof out);
    // Each Mac byte 0xE0 (double dagger) takes three UTF-8 bytes.
    EXPECT_EQ(nlsConvertStringAppleMacRomanToUnicodeUTF8("\xE0\xE0\xE0", out, 7), 6);
    EXPECT_STREQ(out, "\xE2\x80\xA1\xE2\x80\xA1");
    // Two characters and the terminator fill the 7 bytes exactly. The third would need 4 bytes
    // where 1 is left, so it is dropped whole and the byte after the buffer stays untouched.
    EXPECT_EQ(out[7], 'X');
    // The a takes one byte and 0xE9 two, which leaves only the terminator's byte of the 4, so the
    // b is left out.
    EXPECT_EQ(nlsConvertStringISO_8859_1ToUnicodeUTF8("a\xE9" "b", out, 4), 3);
    EXPECT_STREQ(out, "a\xC3\xA9");
    // With size 0 there is no room even for a terminator, so the a from the previous result must
    // survive.
    EXPECT_EQ(nlsConvertStringISO_8859_1ToUnicodeUTF8("a", out, 0), 0);
    EXPECT_EQ(out[0], 'a');
}

TEST(CharsetLegacy, Roman8ToLatin1NeverKeepsTheLowByteOfAWideCharacter) {
    char out[8];
    // e acute, em dash (U+2014), S caron (U+0160), DEL, a plain letter.
    EXPECT_EQ(nlsConvertStringZKRoman8ToISO_8859_1("\xC5\xF6\xEB\xFF" "a", out, sizeof out), 5);
    // The em dash and S caron lie above U+00FF and become '-'; the low byte of U+0160 alone would
    // have been 0x60, a backquote. Byte 0xFF maps to 0x7F, which fits and is kept.
    EXPECT_STREQ(out, "\xE9--\x7F" "a");
    EXPECT_EQ(nlsConvertStringZKRoman8ToISO_8859_1("abc", out, 2), 1);
    EXPECT_STREQ(out, "a");
}

TEST(CharsetHex, ConversionsBothWays) {
    uint8_t bin[4];
    EXPECT_EQ(nlsConvertAsciiHexToBinaryString("abc", bin, sizeof bin), 2);
    EXPECT_EQ(bin[0], 0x0A);
    EXPECT_EQ(bin[1], 0xBC);
    // Ten digits make five bytes, but only the first four pairs fit, so the final 01 is not
    // converted.
    EXPECT_EQ(nlsConvertAsciiHexToBinaryString("DEADBEEF01", bin, sizeof bin), 4);
    EXPECT_EQ(bin[3], 0xEF);
    EXPECT_EQ(nlsConvertHexToNibble('g'), 0);
    EXPECT_EQ(nlsConvertHexToNibble('F'), 15);

    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    char hex[8];
    EXPECT_EQ(nlsConvertBinaryStringToAsciiHex(bytes, 3, hex, sizeof hex), 6);
    EXPECT_STREQ(hex, "00ab7f");
    // Size 6 holds two bytes as four digits plus the terminator. The one byte left over cannot
    // take half of a pair, so it stays unused.
    EXPECT_EQ(nlsConvertBinaryStringToAsciiHex(bytes, 3, hex, 6), 4);
    EXPECT_STREQ(hex, "00ab");
}

// "na\xC3\xAFve \xE2\x82\xAC" is n a i-diaeresis v e blank euro: 7 characters, 10 bytes.
constexpr char kNaive[] = "na\xC3\xAFve \xE2\x82\xAC";

TEST(CharsetUtf8, CountsAndOffsets) {
    EXPECT_EQ(nlsUtf8_ByteCount(kNaive), 10);
    EXPECT_EQ(nlsUtf8_CharCount(kNaive), 7);
    // The three characters before index 3 take 1 + 1 + 2 bytes, which puts the v at offset 4. An
    // index past the end gives 10, the place of the terminator.
    EXPECT_EQ(nlsUtf8_CharOffset(kNaive, 3), 4);
    EXPECT_EQ(nlsUtf8_CharOffset(kNaive, 99), 10);
}

TEST(CharsetUtf8, Cutting) {
    // The operations are lambdas without captures, so they convert to plain function pointers;
    // those with a return value worth checking do so inside. A result of kNaive means the text
    // must be left as it was.
    struct Case {
        const char* name;
        void (*op)(char*);
        const char* result;
    } cases[] = {
        {"truncate to 3", [](char* t) { nlsUtf8_Truncate(t, 3); }, "na\xC3\xAF"},
        {"byte cut inside a character drops it",
         [](char* t) { nlsUtf8_TruncateAtByteOffset(t, 3); }, "na"},
        {"byte cut on a boundary", [](char* t) { nlsUtf8_TruncateAtByteOffset(t, 4); },
         "na\xC3\xAF"},
        {"byte cut past the end", [](char* t) { nlsUtf8_TruncateAtByteOffset(t, 50); }, kNaive},
        {"negative byte cut", [](char* t) { nlsUtf8_TruncateAtByteOffset(t, -1); }, kNaive},
        {"delete 3 at front", [](char* t) { EXPECT_EQ(nlsUtf8_DeleteAtFront(t, 3), 4); },
         "ve \xE2\x82\xAC"},
        {"replace with dots", [](char* t) { EXPECT_EQ(nlsUtf8_ReplaceAtFront(t, ".."), 0); },
         "..\xC3\xAFve \xE2\x82\xAC"},
        // A three-byte ellipsis takes the place of three one-byte letters, not one.
        {"replace never grows", [](char* t) { nlsUtf8_ReplaceAtFront(t, "\xE2\x80\xA6"); },
         "\xE2\x80\xA6" "ve \xE2\x82\xAC"},
        {"replacement longer than the text",
         [](char* t) { EXPECT_EQ(nlsUtf8_ReplaceAtFront(t, "0123456789ab"), -1); }, kNaive},
    };
    for (const Case& c : cases) {
        // The helpers edit in place, so each case gets a fresh copy and cannot disturb the next
        // one.
        char text[32];
        strcpy(text, kNaive);
        c.op(text);
        EXPECT_STREQ(text, c.result) << c.name;
    }
}

TEST(CharsetUtf8, FixLabelAndValue) {
    // In the last row width 5 less the label and one more leaves room for 3, so two of the five
    // letters go and the dots replace two more. Where the label fills the width, the room is -1
    // and the value becomes empty.
    struct Case {
        const char* label;
        const char* value;
        int width;
        const char* ellipsis;
        const char* labelOut;
        const char* valueOut;
    } cases[] = {
        {"IP", "192.168.100.200", 20, "...", "IP", "192.168.100.200"},
        {"IP", "192.168.100.200", 12, "...", "IP", "...00.200"},
        {"Hostname", "printer", 8, "...", "Hostname", ""},
        {"Very long label", "x", 4, "...", "Very", ""},
        // Two dots take the place of two characters: the text never gets more of them.
        {"N", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, "..", "N", "..\xC3\xA9"},
    };
    for (const Case& c : cases) {
        char label[32], value[32];
        strcpy(label, c.label);
        strcpy(value, c.value);
        nlsUtf8_FixLabelAndValue(label, value, c.width, c.ellipsis);
        EXPECT_STREQ(label, c.labelOut) << c.label;
        EXPECT_STREQ(value, c.valueOut) << c.label << " " << c.width;
    }
}

}  // namespace
