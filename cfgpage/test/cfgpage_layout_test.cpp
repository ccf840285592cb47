// The layout of the configuration pages: display columns, the column text of a section line,
// the lines and page breaks of a form and the folding of a page into two halves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfgpage/page_format.h"
#include "cfgpage/prui_text.h"
#include "services/zk/zk.h"

namespace {

using namespace cfgpage;

// Sections of fixed lines: "A<n>" label and "v<n>" value, n the line index; the given number
// of lines answer, the rest are past the end.
template <unsigned N>
int fixed(unsigned line, char* label, char* value, unsigned, int) {
    if (line >= N) return -1;
    snprintf(label, PRUI_TEXT_MAX, "A%u", line);
    snprintf(value, PRUI_TEXT_MAX, "v%u", line);
    return 0;
}

std::string line(const PageFormat& f, unsigned n, uint32_t* flags = nullptr) {
    char buf[PRUI_TEXT_MAX] = "garbage";
    int r = f.getText(n, buf, flags, 20);
    EXPECT_EQ(r < 0 ? 0 : r, int(strlen(buf)));
    return r < 0 ? "<end>" : buf;
}

std::string spaces(size_t n) { return std::string(n, ' '); }
// A 40-column section line of fixed<>.
std::string row(unsigned i) {
    std::string v = "v" + std::to_string(i);
    return "A" + std::to_string(i) + ":" + spaces(40 - 3 - v.size()) + v;
}

class Layout : public ::testing::Test {
protected:
    static void SetUpTestSuite() { brantleNLSInit(); }
};

TEST_F(Layout, DisplayColumnsOfUtf8Text) {
    struct Case {
        const char* text;
        int columns;
    } cases[] = {
        {"abc", 3}, {"\xC3\xA9t\xC3\xA9", 3}, {"\xE6\x97\xA5", 1}, {"\xF0\x9F\x98\x80", 2},
        {"a\x80\xBF" "b", 2},  // stray continuation bytes count none
        {"a\x01\x1F" "b", 2},  // nor do control bytes
        {"", 0},
    };
    for (const Case& c : cases) {
        std::string s = c.text;
        EXPECT_EQ(pruiGetUtf8CharCount(s.data(), 0), c.columns) << c.text;
    }
    // Cut before the character that passes the limit: a two-column character does not fit
    // in the one column left.
    std::string s = "ab\xF0\x9F\x98\x80" "c";
    EXPECT_EQ(pruiTruncateUtf8String(s.data(), 3), 2);
    EXPECT_STREQ(s.c_str(), "ab");
    s = "\xC3\xA9\xC3\xA9\xC3\xA9";
    EXPECT_EQ(pruiTruncateUtf8String(s.data(), 2), 2);
    EXPECT_STREQ(s.c_str(), "\xC3\xA9\xC3\xA9");
}

TEST_F(Layout, ColumnTextOfASectionLine) {
    CpBlock b(nullptr, 0, 20);
    struct Case {
        const char* label;
        const char* value;
        std::string out;
    } cases[] = {
        {"IP", "10.0.0.1", "IP:" + spaces(9) + "10.0.0.1"},           // value right-aligned
        {"", "free text", "free text" + spaces(11)},                  // free text line
        {"", "a value of more than twenty", "a value of more than"},  // cut to the width
        {"LABEL OF NINETEEN C", "x", "LABEL OF NINETEEN C "},         // W-1 wide: no room
        {"Name", "a name that is too long", "Name:a name that is "},  // value cut to the room
        {"N\xC3\xA9", "1", "N\xC3\xA9:" + spaces(16) + "1"},         // widths in columns
    };
    for (const Case& c : cases) EXPECT_EQ(b.formatColumnText(c.label, c.value), c.out) << c.label;
}

// Section headings of the fixture's titles, 40 columns.
const std::string kReady = std::string(16, '-') + " Ready " + std::string(17, '-');
const std::string kDisabled = std::string(15, '-') + " Disabled " + std::string(15, '-');
const std::string kNotInUse = std::string(14, '-') + " Not In Use " + std::string(14, '-');

TEST_F(Layout, StandardFormLinesAndPageBreaks) {
    // A counted section of 3 answering lines out of 5, then one of 2 laid out as is.
    const std::vector<SectionRow> rows = {{0x2E, fixed<3>, 5, true}, {0x34, fixed<1>, 2, false}};
    PageFormatStandard f(0, 40, &rows);
    uint32_t flags = 7;
    line(f, 0, &flags);
    EXPECT_EQ(flags, 1u) << "line 0 is the page title";
    // title, 3 lines, blank; title, 2 lines (the second past the section's end), blank
    ASSERT_EQ(f.count(), 9);
    EXPECT_EQ(line(f, 1, &flags), kReady);
    EXPECT_EQ(flags, kSectionStart);
    EXPECT_EQ(line(f, 2), row(0));
    EXPECT_EQ(line(f, 4, &flags), row(2));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(line(f, 5), spaces(40));
    EXPECT_EQ(line(f, 6), kDisabled);
    EXPECT_EQ(line(f, 7), row(0));
    EXPECT_EQ(line(f, 8), spaces(40)) << "a line past the section's end is blank";
    EXPECT_EQ(line(f, 9), spaces(40));
    EXPECT_EQ(line(f, 10), "<end>");

    struct Break {
        unsigned line;
        int result;
        unsigned next;
    } breaks[] = {{0, 0, 1}, {1, 0, 6}, {5, 0, 6}, {6, 0, 10}, {9, 0, 10}, {10, -1, 10}};
    for (const Break& b : breaks) {
        unsigned next = 99;
        EXPECT_EQ(f.findPageBreak(b.line, &next), b.result) << b.line;
        EXPECT_EQ(next, b.next) << b.line;
    }
}

TEST_F(Layout, EnhancedFormFoldsAtTheSectionNearestTheMiddle) {
    const std::string gap = kGapPlaceholder;
    // Sections of 8, 3 and 3 form lines: the middle is line 8, the second section starts
    // nearest it, so the second and third go to the right half.
    const std::vector<SectionRow> rows = {
        {0x2E, fixed<6>, 6, false}, {0x34, fixed<1>, 1, false}, {0x44, fixed<1>, 1, false}};
    PageFormatEnhanced f(58, 0, 40, &rows);
    ASSERT_EQ(f.count(), 8) << "the left half";
    uint32_t flags = 0;
    EXPECT_EQ(line(f, 1, &flags), kReady + gap + kDisabled);
    EXPECT_EQ(flags, kSectionStart);
    EXPECT_EQ(line(f, 2), row(0) + gap + row(0));
    EXPECT_EQ(line(f, 3), row(1) + gap + spaces(40));
    EXPECT_EQ(line(f, 4, &flags), row(2) + gap + kNotInUse);
    EXPECT_EQ(flags, kSectionStart) << "the right half's section start";
    EXPECT_EQ(line(f, 6), row(4) + gap + spaces(40));
    EXPECT_EQ(line(f, 7), row(5)) << "the right half has ended";
    EXPECT_EQ(line(f, 9), "<end>");
    unsigned next = 0;
    EXPECT_EQ(f.findPageBreak(1, &next), 0);
    EXPECT_EQ(next, 4u);

    // A left half that ends first: the right half keeps its column behind 40 spaces.
    const std::vector<SectionRow> rightLonger = {{0x2E, fixed<1>, 1, false}, {0x34, fixed<4>, 4, false}};
    PageFormatEnhanced g(58, 0, 40, &rightLonger);
    ASSERT_EQ(g.count(), 6);
    EXPECT_EQ(line(g, 3), spaces(40) + gap + row(1));
    EXPECT_EQ(line(g, 4), spaces(40) + gap + row(2));
    EXPECT_EQ(line(g, 6), spaces(40) + gap + spaces(40));
}

TEST_F(Layout, FormsKeepAtMostTheirLineLimit) {
    const std::vector<SectionRow> rows = {{0x2E, fixed<60>, 60, false}, {0x34, fixed<60>, 60, false}};
    EXPECT_EQ(PageFormatEnhanced(54, 0, 40, &rows).count(), 54);
    EXPECT_EQ(PageFormatEnhanced(58, 0, 40, &rows).count(), 58);
    const std::vector<SectionRow> many(6, SectionRow{0x2E, fixed<40>, 40, false});
    EXPECT_EQ(PageFormatStandard(0, 40, &many).count(), 200);
}

}  // namespace
