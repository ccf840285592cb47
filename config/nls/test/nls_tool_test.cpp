// The language text files and the partition layout the tool writes.
#include <gtest/gtest.h>

#include <string>

#include "config/nls/nls_format.h"
#include "tools/nlspack/nls_pack_builder.h"

namespace {

// Hands small literal inputs to the text parser and the two builders, and compares the results and
// the wording of the errors. One table drives parseText; the second test checks a refused string
// id, then builds a partition from a single pack and reads its text header back by position.
TEST(NlsTool, TextFiles) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        const char* error;
    } cases[] = {
        {"ids, comments and escapes", "# c\n0x4C  a\\tb\n  77 x\\\\y\\x41\r\n\n", true, ""},
        {"bad id", "0x4G text\n", false, "line 1: bad string id \"0x4G\""},
        {"id past 16 bits", "0x10000 text\n", false, "line 1: bad string id"},
        {"repeated id", "1 a\n0x1 b\n", false, "line 2: string id 0x1 given twice"},
        {"NUL escape", "1 a\\x00\n", false, "NUL"},
        {"unknown escape", "1 a\\q\n", false, "unknown escape"},
    };
    for (auto& c : cases) {
        nlspack::Strings s;
        std::string error;
        EXPECT_EQ(nlspack::parseText(c.text, &s, &error), c.ok) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        if (c.ok) {
            // 0x4C is 76 and the other id is decimal 77, so both notations are covered. The
            // leading blanks and the carriage return around the second entry are gone, and \x41
            // has become A.
            EXPECT_EQ(s.at(0x4C), "a\tb");
            EXPECT_EQ(s.at(77), "x\\yA");
        }
    }
}

TEST(NlsTool, PartitionLayout) {
    nlspack::Bytes text;
    std::string error;
    EXPECT_FALSE(nlspack::buildPackText({{0x0500, "x"}}, false, &text, &error));
    EXPECT_NE(error.find("0x0500 lies in no group"), std::string::npos);

    nlspack::PackSource fr{"fren", nlspack::Bytes(100, 1), 1};
    nlspack::Bytes out;
    ASSERT_TRUE(nlspack::buildPartition({fr}, &out, &error)) << error;
    std::string s(out.begin(), out.begin() + 100);
    size_t firstEnd = s.find("\r\n") + 2;
    EXPECT_EQ(s.substr(0, 35), "0x01234567,0x89abcdef,NLS 1.0,0x000");
    EXPECT_EQ(s.substr(firstEnd, 30), "fren,1,1024,1124\r\n0,0,0,0\r\n\n\n\n");
    ASSERT_EQ(out.size(), 1124u);
    // The fields before the length take 10 + 1 + 10 + 1 + 7 + 1 = 30 characters; the length's own
    // 10 and a comma put the checksum at 41.
    uint32_t length = std::stoul(s.substr(30, 10), nullptr, 16);
    uint32_t checksum = std::stoul(s.substr(41, 10), nullptr, 16);
    EXPECT_EQ(length, out.size() - firstEnd);
    EXPECT_EQ(checksum, nlspack::partitionChecksum(out.data() + firstEnd, length));

    std::vector<nlspack::PackSource> many(20, fr);
    EXPECT_FALSE(nlspack::buildPartition(many, &out, &error));
}

}  // namespace
