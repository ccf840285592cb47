// The utility library: escaping, white-space stripping with a bound, identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "webservices/ws_util.h"

namespace {

TEST(WsUtil, StringOutEscapesWithinTheLimit) {
    char out[64];
    wsUtilStringOut("a\t\n\r\"&<>b", out, 50);
    EXPECT_STREQ(out, "a&#x9;&#xA;&#xD;&quot;&amp;&lt;&gt;b");
    // A piece is appended only while fewer than limit characters are held.
    wsUtilStringOut("abc&def", out, 3);
    EXPECT_STREQ(out, "abc");
    wsUtilStringOut("ab&cd", out, 3);
    EXPECT_STREQ(out, "ab&amp;");
    EXPECT_EQ(ws::escape("<x a=\"1\">"), "&lt;x a=&quot;1&quot;&gt;");
}

TEST(WsUtil, StripWhitespaceKeepsWithinItsBuffer) {
    char out[8];
    EXPECT_EQ(_WS_StripWhitespace(" a\tb\nc\xC3\xA9 ", out, sizeof out), 0);
    EXPECT_STREQ(out, "abc");
    // A longer value is cut at the buffer and reported, never written past it.
    const std::string longAction(300, 'x');
    char small[8];
    std::memset(small, 'Z', sizeof small);
    EXPECT_EQ(_WS_StripWhitespace(longAction.c_str(), small, sizeof small), -1);
    EXPECT_EQ(std::strlen(small), 7u);
}

TEST(WsUtil, RandomDigitsAndBufferSizes) {
    char digits[40];
    ASSERT_EQ(wsUtilGetRandNumber(digits, 20), 0);
    EXPECT_GE(std::strlen(digits), 20u);
    for (const char* p = digits; *p; ++p) EXPECT_TRUE(std::strchr("0123456789ABCDEF", *p)) << digits;
    EXPECT_EQ(wsUtilGetRandNumber(nullptr, 4), -1);
    EXPECT_EQ(wsUtilGetRandNumber(digits, 0), -1);
    char id[64];
    EXPECT_EQ(wsUtilGetUUID(id, 36), -1);
    EXPECT_EQ(wsUtilGetMessageID(id, 63), -1);
}

}  // namespace
