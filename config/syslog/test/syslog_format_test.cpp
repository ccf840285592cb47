// The datagram of a message, byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "config/syslog/syslog_format.h"

namespace {

using namespace syslogc;

// Checks formatMessage against whole expected strings, its length limit against very long
// arguments, and a few rows of the message table. Each FormatCase holds one call's inputs and the
// exact datagram wanted; arguments left out stay empty texts. A null bodyStart is passed except
// where the body's position is itself tested.
struct FormatCase {
    const char* name;
    int facility, index, ports, port, kind;
    SyslogArg args[kMaxArgs];
    std::string want;
};

TEST(SyslogFormat, HeaderTemplateAndPrefix) {
    // The number in angle brackets is facility times 8 plus severity: 6 times 8 plus 3 is 51, and
    // 16 times 8 plus 3 is 131. The port prefix counts from 1 and is present only with more than
    // one port.
    const FormatCase cases[] = {
        {"template 16, one port", 6, 16, 1, 0, 2, {}, "<51> printer: paper jam"},
        {"three ports, port 1", 6, 16, 3, 1, 2, {}, "<51> Port [2]: printer: paper jam"},
        {"facility 0 has no padding", 0, 16, 1, 0, 2, {}, "<3> printer: paper jam"},
        {"local0", 16, 16, 1, 0, 2, {}, "<131> printer: paper jam"},
        {"free text", 6, 0, 1, 0, 2, {"hello"}, "<55> server: hello"},
        {"free text with prefix", 6, 0, 2, 0, 2, {"hi"}, "<55> Port [1]: server: hi"},
        {"typed number", 6, 22, 1, 0, 2, {42}, "<51> printer: error: 42"},
        {"text for a number", 6, 22, 1, 0, 2, {"17abc"}, "<51> printer: error: 17"},
        {"caller text is no format", 6, 29, 1, 0, 3, {"%s%n%d"},
         "<55> plotter: connection open from %s%n%d"},
        {"two texts", 6, 30, 1, 0, 2, {"a", "b"}, "<55> printer: connection with a closed due to b"},
        {"control bytes", 6, 10, 1, 0, 2, {"a\tb\nc\x7f"}, "<54> printer: a|b|c|"},
        {"unknown kind word", 6, 2, 1, 0, 0, {}, "<52> ???: powered up"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(formatMessage(c.facility, c.index, c.ports, c.port, c.kind, c.args, nullptr),
                  c.want)
            << c.name;
}

TEST(SyslogFormat, LongTextsTakeTheShortFormAndStayWithin512Bytes) {
    const std::string longText(600, 'x');
    SyslogArg one[kMaxArgs] = {longText};
    std::string m = formatMessage(6, 29, 1, 0, 2, one, nullptr);
    // The template stays with its "%s" unfilled, followed by all four arguments cut to 30
    // characters; the three empty ones are padded with blanks.
    EXPECT_EQ(m, "<55> printer: connection open from %s " + std::string(30, 'x') + "... " +
                     std::string(30, ' ') + "... " + std::string(30, ' ') + "... " +
                     std::string(30, ' ') + "...");
    std::string free = formatMessage(6, 0, 1, 0, 2, one, nullptr);
    EXPECT_EQ(free, "<55> server: (Error: String too long) " + std::string(30, 'x') + "...");
    // Exactly at the limit: header and text reaching 512 bytes take the short form.
    const std::string header = "<55> server: ";
    // The header is 13 characters: 499 more make 512 and are shortened, while 498 make 511 and
    // stay whole.
    SyslogArg edge[kMaxArgs] = {std::string(512 - header.size(), 'y')};
    EXPECT_NE(formatMessage(6, 0, 1, 0, 2, edge, nullptr).find("String too long"), std::string::npos);
    SyslogArg fits[kMaxArgs] = {std::string(511 - header.size(), 'y')};
    EXPECT_EQ(formatMessage(6, 0, 1, 0, 2, fits, nullptr).size(), 511u);
    for (int index = 0; index < kMessageCount; ++index) {
        // Facility 23, a port prefix and four 600-character texts push every template towards the
        // limit.
        SyslogArg four[kMaxArgs] = {longText, longText, longText, longText};
        EXPECT_LE(formatMessage(23, index, 3, 2, 6, four, nullptr).size(), 512u) << index;
    }
}

TEST(SyslogFormat, TableRows) {
    EXPECT_EQ(severityOf(16), 3);
    EXPECT_TRUE(isLatest(16));
    EXPECT_FALSE(isLatest(54));
    for (int i = 35; i <= 41; ++i) EXPECT_EQ(severityOf(i), i - 35);
    EXPECT_STREQ(sSyslogMsg[78].text, "Security: Security settings reset");
    // body skips the port and printer prefixes too, so the substring holds the message alone.
    size_t body = 0;
    SyslogArg none[kMaxArgs];
    std::string m = formatMessage(6, 16, 3, 2, 2, none, &body);
    EXPECT_EQ(m.substr(body), "paper jam");
}

}  // namespace
