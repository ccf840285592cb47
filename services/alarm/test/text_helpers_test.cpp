// timetostr and strcmplen.
#include <gtest/gtest.h>

#include <string>

#include "services/alarm/alarm.h"

namespace {

// Tests that timetostr renders seconds as units from years down to seconds, and that strcmplen
// tells whether texts fit a buffer together. Tables carry the ordinary cases and print the row's
// name on failure; separate calls cover refused buffers and a call without extra texts.
TEST(TimeToStr, Table) {
    struct Case {
        const char* name;
        uint32_t seconds;
        const char* text;
    } cases[] = {
        {"seconds only", 59, "59s"},
        {"one hour", 3600, "1h"},
        {"one year", 365u * 86400u, "1y"},
        {"every unit", 90061, "1d1h1m1s"},
        {"zero", 0, ""},
        {"infinite", 0xFFFFFFFFu, "infinite"},
        {"years and seconds", 2u * 365u * 86400u + 7u, "2y7s"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // Success returns the caller's own buffer, so the pointer itself is compared.
        ASSERT_EQ(timetostr(c.seconds, buffer, sizeof buffer), buffer) << c.name;
        EXPECT_STREQ(buffer, c.text) << c.name;
    }
}

TEST(TimeToStr, NoBufferOrNoRoomGivesNone) {
    char buffer[6];
    EXPECT_EQ(timetostr(59, nullptr, 10), nullptr);
    EXPECT_EQ(timetostr(59, buffer, 0), nullptr);
    EXPECT_EQ(timetostr(90061, buffer, sizeof buffer), nullptr);   // "1d1h1m1s" needs 9
    // The word "infinite" needs 9 bytes with its terminator, so six are too few.
    EXPECT_EQ(timetostr(0xFFFFFFFFu, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(timetostr(3661, buffer, sizeof buffer), nullptr);   // "1h1m1s" needs 7
    char seven[7];
    ASSERT_EQ(timetostr(3661, seven, sizeof seven), seven);
    EXPECT_STREQ(seven, "1h1m1s");
}

TEST(StrCmpLen, FitsWithTheTerminator) {
    struct Case {
        const char* name;
        const char* text;
        int size;
        int fits;
    } cases[] = {
        {"exactly fits", "abc", 10, 1},     // 3 + 6 + 1 = 10
        {"one byte short", "abcd", 10, 0},  // 4 + 6 + 1 = 11
        {"empty buffer", "", 7, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strcmplen(c.text, c.size, 2, "abc", "def"), c.fits) << c.name;
    // With no extra texts only "abc" and its terminator count: 3 + 1 just fills four bytes and
    // overflows three.
    EXPECT_EQ(strcmplen("abc", 4, 0), 1);
    EXPECT_EQ(strcmplen("abc", 3, 0), 0);
}

}  // namespace
