// Inflating and parsing packs: what is accepted and what is rejected.
#include <gtest/gtest.h>

#include <cstring>

#include "config/nls/nls_private.h"
#include "tools/nlspack/nls_pack_builder.h"

namespace {

// Feeds small hand-built packs, compressed streams and header lines to the pack code and checks
// what it accepts. The helper here lays its strings end to end with a NUL after each, which is the
// form parsePack reads, and diagGroup wraps one text in a group's start and end tags. Rejection
// cases change a valid input in one respect where they can, so that a failure points at one rule.
std::vector<char> strings(std::initializer_list<std::string> list) {
    std::vector<char> out;
    for (const std::string& s : list) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    return out;
}

// The diagnostic-page group carries one string, which keeps the cases short.
std::vector<char> diagGroup(const std::string& text) {
    // A string stands before the start tag, so the group does not begin at the pack's first byte.
    // The text itself becomes id 0x3000.
    return strings({"lead", "c1_nls_start_ddp", text, "c1_nls_end_ddp"});
}

TEST(NlsPack, ParsesPresentGroupsAndSkipsAbsentOnes) {
    auto pack = nls::parsePack(diagGroup("page text"));
    ASSERT_TRUE(pack);
    EXPECT_STREQ(nls::findInGroups(pack->groups, 0x3000), "page text");
    EXPECT_EQ(nls::findInGroups(pack->groups, 0x2E), nullptr);   // standard group absent
    EXPECT_EQ(nls::findInGroups(pack->groups, 0x3001), nullptr);   // past the group's end
}

TEST(NlsPack, MalformedPacksAreRejected) {
    std::vector<char> noNul = diagGroup("page");
    // This removes the NUL behind the end tag and leaves the rest of the pack well formed.
    noNul.pop_back();
    struct Case {
        const char* name;
        std::vector<char> data;
    } cases[] = {
        {"empty", {}},
        {"last string without its NUL", noNul},
        {"no end tag", strings({"lead", "c1_nls_start_ddp", "page"})},
        {"wrong end tag", strings({"lead", "c1_nls_start_ddp", "page", "c1_nls_end_menus"})},
        {"fewer strings than the count",
         strings({"lead", "c1_nls_start_universal", "a", "b", "c1_nls_end_universal"})},
    };
    for (auto& c : cases) EXPECT_EQ(nls::parsePack(c.data), nullptr) << c.name;
}

TEST(NlsPack, AGroupLeftOutDoesNotShiftTheNext) {
    // Menus missing: the error-message tag must not be read as the menus' start.
    nlspack::Strings s = {{0x07E4, "Getrennt"}};
    nlspack::Bytes text;
    std::string error;
    ASSERT_TRUE(nlspack::buildPackText(s, false, &text, &error)) << error;
    auto pack = nls::parsePack(std::vector<char>(text.begin(), text.end()));
    ASSERT_TRUE(pack);
    // The lookup must find nothing here; a shifted group would return the text of another one.
    EXPECT_EQ(nls::findInGroups(pack->groups, 0x0708), nullptr);
    EXPECT_STREQ(nls::findInGroups(pack->groups, 0x07E4), "Getrennt");
}

TEST(NlsPack, InflateNeedsACompleteStreamThatFitsItsRoom) {
    nlspack::Bytes small(1000, 'a');
    // One byte over the limit, against exact, which just fits: together they pin the boundary.
    nlspack::Bytes big(nls::kMaxPackBytes + 1, 'a');
    nlspack::Bytes exact(nls::kMaxPackBytes, 'a');
    nlspack::Bytes z = nlspack::compress(small);
    // A zlib stream ends in a four-byte Adler-32 checksum, so only that is missing here and the
    // stream must still be refused.
    nlspack::Bytes truncated(z.begin(), z.end() - 4);
    // The low four bits of 0x5A are 10, whereas a zlib header needs 8 there for deflate.
    nlspack::Bytes garbage(64, 0x5A);
    struct Case {
        const char* name;
        nlspack::Bytes in;
        bool ok;
        size_t size;
    } cases[] = {
        {"whole stream", z, true, small.size()},
        {"exactly the room", nlspack::compress(exact), true, exact.size()},
        {"one byte past the room", nlspack::compress(big), false, 0},
        {"cut stream", truncated, false, 0},
        {"not zlib", garbage, false, 0},
    };
    for (auto& c : cases) {
        std::vector<char> out;
        EXPECT_EQ(nls::inflatePack(c.in.data(), c.in.size(), &out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out.size(), c.size) << c.name;
        }
    }
}

TEST(NlsPack, LanguageLinesOfTheHeader) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        size_t entries;
    } cases[] = {
        {"two packs", "fren,1,1024,2000\r\ngerm,1,2000,2500\r\n0,0,0,0\r\n", true, 2},
        {"long code counts four letters", "french,7,1024,2000\r\n0,0,0,0\r\n", true, 1},
        {"only the terminator", "0,0,0,0\r\n", true, 0},
        {"unknown code", "xxxx,1,1024,2000\r\n0,0,0,0\r\n", false, 0},
        {"Japanese has no code", "japa,1,1024,2000\r\n0,0,0,0\r\n", false, 0},
        {"missing field", "fren,1,1024\r\n0,0,0,0\r\n", false, 0},
        {"bad number", "fren,1,10x4,2000\r\n0,0,0,0\r\n", false, 0},
        {"no terminator in the buffer", "fren,1,1024,2000\r\n", false, 0},
    };
    // The "0,0,0,0" line ends the list and is not counted as an entry. A code is matched on its
    // first four letters, which is why "french" passes as "fren".
    for (auto& c : cases) {
        nls::FileTable table;
        EXPECT_EQ(nls::parseLanguageLines(c.text, strlen(c.text), &table), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(table.entries.size(), c.entries) << c.name;
        }
    }
}

TEST(NlsPack, AtMostNineteenLinesAreTaken) {
    std::string text;
    for (int i = 0; i < 25; ++i) text += "fren,1,1024,2000\r\n";
    nls::FileTable table;
    // The text has no terminator line, yet it is accepted, because reading stops once 19 entries
    // are taken. With fewer lines a missing terminator is an error, as the table of cases above
    // shows.
    EXPECT_TRUE(nls::parseLanguageLines(text.data(), text.size(), &table));
    EXPECT_EQ(table.entries.size(), 19u);
}

}  // namespace
