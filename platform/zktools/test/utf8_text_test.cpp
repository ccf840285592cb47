// Stepping, cutting and comparing UTF-8 texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/zktools/zktools.h"

namespace {

using namespace zkTools::utf8;

// "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes), "z".
const char kMixed[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST(Utf8Text, SteppingByCharacters) {
    EXPECT_EQ(utf8_char_count(kMixed), 5);
    EXPECT_EQ(utf8_char_count(""), 0);
    // Byte offsets where the characters of kMixed begin: lengths 1, 2, 3, 4 and 1 add up to 1, 3,
    // 6, 10 and 11, the last being the terminator.
    const int starts[] = {0, 1, 3, 6, 10, 11};
    for (int n = 0; n <= 5; ++n) {
        EXPECT_EQ(utf8_next_N_char_addr(kMixed, n) - kMixed, starts[n]) << n;
    }
    EXPECT_EQ(utf8_next_N_char_addr(kMixed, 50) - kMixed, 11);   // stays at the terminator
    const char* end = kMixed + 11;
    // Stepping from the terminator stays there, so a loop cannot run past the text.
    EXPECT_EQ(utf8_next_char_addr(end), end);
    // A stray continuation byte counts as one character with the ones after it.
    EXPECT_EQ(utf8_char_count("\x80\x80x"), 2);

    utf8_iterator it(kMixed);
    ++it;
    EXPECT_EQ(*it - kMixed, 1);
    // From offset 1 this passes the two-byte and the three-byte character: 1 + 2 + 3 = 6.
    it += 2;
    EXPECT_EQ(*it - kMixed, 6);
    EXPECT_EQ(it[1] - kMixed, 10);
    EXPECT_EQ(*it - kMixed, 6);   // [] does not move it
}

// The three cutting functions share one signature, so a table can hold them; count means bytes for
// the first and characters for the other two. A byte limit inside a character falls back to that
// character's start: 4 lies within bytes 3 to 5, so 3 bytes stay, and 9 falls back to 6.
TEST(Utf8Text, Cutting) {
    struct Case {
        const char* name;
        void (*cut)(char*, int);
        int count;
        const char* expect;
    };
    const Case cases[] = {
        {"byte cut inside the three-byte character", utf8_byte_truncate, 4, "a\xC3\xA9"},
        {"byte cut just after it", utf8_byte_truncate, 6, "a\xC3\xA9\xE2\x82\xAC"},
        {"byte cut inside the four-byte character", utf8_byte_truncate, 9,
         "a\xC3\xA9\xE2\x82\xAC"},
        {"byte cut at 0", utf8_byte_truncate, 0, ""},
        {"byte cut past the end", utf8_byte_truncate, 40, kMixed},
        {"char cut after 2", utf8_char_truncate, 2, "a\xC3\xA9"},
        {"char cut past the end", utf8_char_truncate, 9, kMixed},
        {"delete the first 3", utf8_delete_front_chars, 3, "\xF0\x9F\x98\x80z"},
        {"delete more than there are", utf8_delete_front_chars, 9, ""},
        {"delete none", utf8_delete_front_chars, 0, kMixed},
    };
    for (const Case& c : cases) {
        // A new copy per case, because the functions change the text in place.
        char text[sizeof kMixed];
        memcpy(text, kMixed, sizeof kMixed);
        c.cut(text, c.count);
        EXPECT_STREQ(text, c.expect) << c.name;
    }
}

TEST(Utf8Text, FirstCharacterAsOneUnit) {
    struct Case {
        const char* name;
        const char* text;
        UTF16 expect;
    };
    const Case cases[] = {
        {"ASCII", "A", 0x41},
        {"two bytes", "\xC3\xA9", 0xE9},
        {"three bytes", "\xE2\x82\xAC", 0x20AC},
        {"four bytes gives a blank", "\xF0\x9F\x98\x80", 0x20},
        {"a cut-off sequence gives a blank", "\xE2\x82", 0x20},
        {"a broken continuation gives a blank", "\xC3(", 0x20},
        {"a stray continuation gives a blank", "\x80", 0x20},
        {"the terminator", "", 0},
    };
    for (const Case& c : cases) {
        // No case expects 0xFFFF, so a call that leaves the unit unwritten fails.
        UTF16 unit = 0xFFFF;
        convert_utf8_to_utf16_BMP(c.text, unit);
        EXPECT_EQ(unit, c.expect) << c.name;
    }
}

// The expected values are exactly -1, 0 and 1. The count limits the comparison, so abc and abd are
// equal over 2 bytes, while a count of 10 ends at the terminators. The last case shows that only
// ASCII letters are folded: the small and capital accented e differ in their second byte, 0xA9
// against 0x89.
TEST(Utf8Text, CaseBlindCompare) {
    struct Case {
        const char* a;
        const char* b;
        int count;
        int expect;
    };
    const Case cases[] = {
        {"Content-Type", "content-type", 12, 0}, {"abc", "abd", 2, 0}, {"abc", "abd", 3, -1},
        {"abd", "ABC", 3, 1},   {"ab", "abc", 3, -1},  {"abc", "ab", 3, 1},
        {"ab", "ab", 10, 0},    {"x", "y", 0, 0},      {"\xC3\xA9", "\xC3\x89", 2, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strnicmp(c.a, c.b, c.count), c.expect) << c.a << " / " << c.b << " " << c.count;
    }
}

}  // namespace
