// The PJL reply parsers over replies as printers send them, whole, cut short and look-alike.
#include <gtest/gtest.h>

#include <string>

#include "printservices/pjl_parse.h"

namespace {

int eoj(const std::string& b, const char* name) { return pjl::pjlParseForEOJName(b.data(), int(b.size()), name); }

TEST(PjlParse, EndOfJobReplyIsFoundOnlyWhenWholeAndForTheExactName) {
    const std::string test = "@PJL USTATUS JOB\r\nEND\r\nNAME=\"PJL TEST\"\r\nPAGES=0\r\n\f";
    const std::string app = "@PJL USTATUS JOB\r\nEND\r\nNAME=\"PJL APP\"\r\n\f";
    struct Case {
        const char* what;
        std::string buffer;
        const char* name;
        int expected;
    } cases[] = {
        {"the reply", test, "PJL TEST", 1},
        {"behind other replies", "@PJL ECHO x\r\n\f" + app + test, "PJL TEST", 1},
        {"another job's reply alone", app, "PJL TEST", 0},
        {"a shorter name with the same start", test, "PJL TES", 0},
        {"without its form feed", test.substr(0, test.size() - 1), "PJL TEST", 0},
        {"without the closing quote", "@PJL USTATUS JOB\r\nEND\r\nNAME=\"PJL TEST\f", "PJL TEST", 0},
        {"a start, not an end", "@PJL USTATUS JOB\r\nSTART\r\nNAME=\"PJL TEST\"\r\n\f", "PJL TEST", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(eoj(c.buffer, c.name), c.expected) << c.what;
}

TEST(PjlParse, AnyEndOfJobNameIsCopiedWithinItsRoom) {
    const std::string b = "@PJL USTATUS JOB\r\nEND\r\nNAME=\"IPP-JOB-0001\"\r\n\frest";
    char name[8];
    int remaining = 0;
    const char* next = nullptr;
    ASSERT_EQ(pjl::pjlParseForAnyEOJName(b.data(), int(b.size()), name, sizeof name, &remaining, &next), 1);
    EXPECT_STREQ(name, "IPP-JOB");
    EXPECT_EQ(remaining, 4);
    EXPECT_EQ(std::string(next, 4), "rest");
}

TEST(PjlParse, PageCountsAndKinds) {
    const std::string b = "@PJL INFO PAGECOUNT\r\nPAGECOUNT=1234 COLOR=56\r\n\f";
    uint32_t pages = 0, colour = 0;
    ASSERT_EQ(pjl::pjlParseForINFOPagecnt(b.data(), int(b.size()), &pages, &colour, nullptr), 1);
    EXPECT_EQ(pages, 1234u);
    EXPECT_EQ(colour, 56u);
    const char* reply = nullptr;
    int remaining = 0;
    const std::string tb = "junk @PJL TBNAME=x\r\n\f";
    EXPECT_EQ(pjl::pjlParseForAnyKeyword(tb.data(), int(tb.size()), &reply, &remaining), pjl::kTbName);
    EXPECT_EQ(remaining, int(tb.size()) - 5);
}

}  // namespace
