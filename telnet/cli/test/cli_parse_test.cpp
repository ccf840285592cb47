// The parser of the configuration language and the shape of its table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "telnet/cli/cli.h"

namespace {

// Feeds single lines to the parser and compares the opcode or error, the row found and the words
// split off; no session or key store is needed. The helper copies what the parser returns through
// pointers into this structure, so that a case can be compared by value after the working buffer
// is gone. The remaining tests read the command table directly: its size, its end row, the
// uniqueness of its keywords, and the flags and preset values of chosen rows.
struct Parsed {
    int result;
    std::string keyword;
    std::vector<std::string> words;
    int count;
};

// Calls the parser with a writable copy of the line and turns its outputs into strings while that
// copy still exists. A missing row or a null keyword becomes an empty string, since std::string
// cannot be built from null.
Parsed parse(const std::string& line, int source) {
    std::vector<char> work(line.begin(), line.end());
    work.push_back('\0');
    const CliRow* row = nullptr;
    char* words[CLI_MAX_WORDS] = {};
    int count = 0;
    Parsed p;
    p.result = zkUtilTcpLineInterfaceParse(line.c_str(), work.data(), &row, words, &count, source);
    p.keyword = row && row->keyword ? row->keyword : "";
    p.count = count;
    // Both limits are needed: the count can exceed the number of words stored, and reading by
    // count alone would run past the array.
    for (int i = 0; i < count && i < CLI_MAX_WORDS; ++i) p.words.push_back(words[i]);
    return p;
}

TEST(CliParse, LinesMapToRowsAndWords) {
    struct Case {
        const char* line;
        int source;
        int result;
        const char* keyword;
        std::vector<std::string> words;
    };
    // An unknown keyword depends on the source: CLI_E_NOT_AVAILABLE from a file, CLI_OP_INVALID
    // from telnet. Comments, blank lines and unknown keywords come back with the "?" row, not with
    // a null one. A free-text keyword with no value still gets a second, empty word, and quotes
    // are left in place for the setter to take apart.
    const Case cases[] = {
        // A colon ends the keyword, with or without a blank; keywords are lower-cased.
        {"IP: 1.2.3.4", CLI_SRC_TFTP, CLI_OP_SET, "ip", {"ip", "1.2.3.4"}},
        {"ip:1.2.3.4", CLI_SRC_TFTP, CLI_OP_SET, "ip", {"ip", "1.2.3.4"}},
        {"ip 1.2.3.4", CLI_SRC_TFTP, CLI_OP_SET, "ip", {"ip", "1.2.3.4"}},
        {"  idle-timeout\t 90", CLI_SRC_TELNET, CLI_OP_SET, "idle-timeout", {"idle-timeout", "90"}},
        {":ip 1.2.3.4", CLI_SRC_TFTP, CLI_OP_INVALID, "?", {"ip", "1.2.3.4"}},
        {"# a comment", CLI_SRC_TFTP, CLI_OP_COMMENT, "?", {"#", "a", "comment"}},
        {"#ip 1.2.3.4", CLI_SRC_TFTP, CLI_OP_COMMENT, "?", {"#ip", "1.2.3.4"}},
        {"", CLI_SRC_TFTP, CLI_OP_COMMENT, "?", {}},
        {" \t ", CLI_SRC_TELNET, CLI_OP_COMMENT, "?", {}},
        // "name" is the host name's alias; the AppleTalk row of that keyword is never reached.
        {"name prn1", CLI_SRC_TFTP, CLI_OP_SET, "name", {"name", "prn1"}},
        {"bogus 1", CLI_SRC_TFTP, CLI_E_NOT_AVAILABLE, "?", {"bogus", "1"}},
        {"bogus 1", CLI_SRC_TELNET, CLI_OP_INVALID, "?", {"bogus", "1"}},
        {"SAVE", CLI_SRC_TELNET, CLI_OP_SAVE, "save", {"save"}},
        {"?", CLI_SRC_TELNET, CLI_OP_HELP, "?", {"?"}},
        {"local3", CLI_SRC_TFTP, CLI_OP_SET, "local3", {"local3"}},
        // Free text: the rest of the line, the outer blanks removed, inner blanks and colons kept.
        {"location:   Room 4,  2nd: east  \t", CLI_SRC_TFTP, CLI_OP_SET, "location",
         {"location", "Room 4,  2nd: east"}},
        {"sys-location", CLI_SRC_TFTP, CLI_OP_SET, "sys-location", {"sys-location", ""}},
        {"support-url http://h:8080/x y", CLI_SRC_TFTP, CLI_OP_SET, "support-url",
         {"support-url", "http://h:8080/x y"}},
        {"peripheral-upgrade \"m 1\" \"v2\" \"f.bin\"", CLI_SRC_TFTP, CLI_OP_SET,
         "peripheral-upgrade", {"peripheral-upgrade", "\"m 1\" \"v2\" \"f.bin\""}},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.line, c.source);
        EXPECT_EQ(p.result, c.result) << c.line;
        EXPECT_EQ(p.keyword, c.keyword) << c.line;
        EXPECT_EQ(p.words, c.words) << c.line;
    }
}

// The keyword and seven arguments count as 8, but only "allow" and "a" to "d" are stored. The full
// count lets a command see that it was given too many words, even those it cannot read.
TEST(CliParse, AllWordsAreCountedButFiveKept) {
    const Parsed p = parse("allow a b c d e f g", CLI_SRC_TFTP);
    EXPECT_EQ(p.count, 8);
    EXPECT_EQ(p.words.size(), 5u);
    EXPECT_EQ(p.words[4], "d");
}

// A null line or a null working buffer counts as a comment, so a caller that skips comments needs
// no extra case.
TEST(CliParse, NullLinesDoNothing) {
    const CliRow* row = nullptr;
    char* words[CLI_MAX_WORDS];
    int count = 0;
    char work[4] = "ip";
    EXPECT_EQ(zkUtilTcpLineInterfaceParse(nullptr, work, &row, words, &count, CLI_SRC_TFTP),
              CLI_OP_COMMENT);
    // The row is set even for a null line, to the first of the table, so the caller does not keep
    // its null pointer.
    EXPECT_EQ(row, &pell_command_line_table[0]);
    EXPECT_EQ(zkUtilTcpLineInterfaceParse("ip", nullptr, &row, words, &count, CLI_SRC_TFTP),
              CLI_OP_COMMENT);
}

TEST(CliTable, HasEveryRowOnceAndItsEndRow) {
    // The language's rows and the page request "print-config-page".
    ASSERT_EQ(cliTableRows(), 210);
    // The end row is the last of the 210, at index 209. Searches by keyword stop at its null
    // keyword, so it has to stay last.
    const CliRow& end = pell_command_line_table[209];
    EXPECT_EQ(end.keyword, nullptr);
    EXPECT_EQ(end.opcode, unsigned(CLI_OP_END));
    EXPECT_EQ(end.package, 0x4u);
    EXPECT_EQ(end.access, 0x70u);
    EXPECT_EQ(end.section, 14u);
    // A multiset keeps duplicates, which lets the count below be 2 for "name"; a set would hide a
    // keyword that was repeated by mistake.
    std::multiset<std::string> keywords;
    for (int i = 0; i < 208; ++i) {
        const CliRow& r = pell_command_line_table[i];
        // This has to stop the test, as the insert below would build a string from a null pointer.
        ASSERT_NE(r.keyword, nullptr) << i;
        keywords.insert(r.keyword);
        EXPECT_LE(r.section, 14u) << r.keyword;
        // Only the rows that set a value must have a key; the other opcodes may leave it 0.
        if (r.opcode == CLI_OP_SET) EXPECT_NE(r.key, 0u) << r.keyword;
    }
    // Unique keywords but for "name": the host name's alias and the AppleTalk name.
    for (const std::string& k : keywords)
        EXPECT_EQ(keywords.count(k), k == "name" ? 2u : 1u) << k;
}

// Compares the flag words exactly, so a bit added to one of these rows fails here as well as a bit
// lost.
TEST(CliTable, TellingRowsCarryTheirFlags) {
    struct Want { const char* keyword; uint32_t advanced, package, access; const char* label; };
    const Want wants[] = {
        {"passwd", 0, 0x101, 0x30, "Admin Password"},
        {"ip", 0, 0, 0x50, "IP Address"},
        {"config-server", 0, 0x2, 0x50, "Config Server"},
        {"parm-file", 0, 0, 0x20, "Param. Filename"},
        {"reconfig", 1, 0, 0x50, ""},
        {"9100-printing", 0, 0x4009, 0x70, "9100 Printing"},
        {"addq", 0, 0x2001, 0x10, "LPD Print Queues"},
        {"syslog-facility", 1, 0, 0x70, "Syslog Facility"},
        {"telnet-config", 1, 0, 0x60, "TELNET Config"},
        {"cold-reset", 0, 0, 0x10, "Cold Reset"},
        {"last-config-ip", 1, 0x3, 0x10, "Last Config IP"},
        {"laa", 0, 0x400000, 0x10, "LAA"},
        {"upgrade", 1, 0, 0x20, ""},
    };
    for (const Want& w : wants) {
        const CliRow* found = nullptr;
        // Takes the first row with the keyword, so for a repeated keyword a later row would not be
        // looked at.
        for (const CliRow* r = pell_command_line_table; r->keyword; ++r)
            if (std::strcmp(r->keyword, w.keyword) == 0) {
                found = r;
                break;
            }
        ASSERT_NE(found, nullptr) << w.keyword;
        EXPECT_EQ(found->advanced, w.advanced) << w.keyword;
        EXPECT_EQ(found->package, w.package) << w.keyword;
        EXPECT_EQ(found->access, w.access) << w.keyword;
        EXPECT_STREQ(found->label, w.label) << w.keyword;
    }
    // The facility words carry their preset values.
    for (const auto& [word, preset] : std::vector<std::pair<const char*, uint32_t>>{
             {"log_lpd", 6}, {"log_lpr", 6}, {"local", 16}, {"local0", 16}, {"local3", 19},
             {"local7", 23}}) {
        // "local" alone means the same as "local0", 16, and the digit is added to that: "local7"
        // is 16 + 7 = 23.
        const CliRow* r = pell_command_line_table;
        while (r->keyword && std::strcmp(r->keyword, word) != 0) ++r;
        EXPECT_EQ(r->preset, preset) << word;
    }
}

}  // namespace
