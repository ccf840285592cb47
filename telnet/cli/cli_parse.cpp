// The line parser of the configuration language: words, the keyword's row, free-text values.
#include <cctype>
#include <cstring>

#include "telnet/cli/cli.h"

namespace {

bool separator(char c) { return c == ' ' || c == '\t' || c == ':'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// Keys whose value is the rest of the line, blanks inside kept.
bool freeTextKey(uint32_t key) {
    switch (key) {
    case 0x980a0000: case 0x980a0001: case 0x980a0002: case 0x980a0003:
    case 0x98300002: case 0x98300003: case 0x98300004: case 0x98300005:
    case 0x88012018: case 0x10012024: case 0x980b0025: case 0x18012017: case 0x18470001:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" {

int zkUtil_get_words(char* text, char** words, int maxWords, int* afterFirst) {
    int count = 0;
    if (afterFirst) *afterFirst = 0;
    char* p = text;
    while (*p) {
        while (*p && separator(*p)) ++p;
        if (!*p) break;
        char* start = p;
        while (*p && !separator(*p)) ++p;
        if (count < maxWords) words[count] = start;
        ++count;
        if (*p) *p++ = '\0';
        if (count == 1 && afterFirst) *afterFirst = int(p - text);
    }
    if (count == 1 && afterFirst && *afterFirst == 0) *afterFirst = int(p - text);
    return count;
}

int zkUtilTcpLineInterfaceParse(const char* line, char* work, const CliRow** row, char** words,
                                int* count, int source) {
    if (row) *row = &pell_command_line_table[0];
    if (!line || !work || !row || !words || !count) return CLI_OP_COMMENT;
    int afterFirst = 0;
    const int n = zkUtil_get_words(work, words, CLI_MAX_WORDS, &afterFirst);
    *count = n;
    if (n >= 1 && line[0] == ':') return CLI_OP_INVALID;
    if (n == 0 || words[0][0] == '\0' || words[0][0] == '#') return CLI_OP_COMMENT;
    for (char* c = words[0]; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));
    const CliRow* match = nullptr;
    for (const CliRow* r = pell_command_line_table; r->keyword; ++r) {
        if (std::strcmp(r->keyword, words[0]) == 0) {
            match = r;
            break;
        }
    }
    if (!match) return source == CLI_SRC_TFTP ? int(CLI_E_NOT_AVAILABLE) : int(CLI_OP_INVALID);
    *row = match;
    if (match->opcode == CLI_OP_SET && freeTextKey(match->key)) {
        // The rest of the untouched line, outer blanks removed, in place of the words; the
        // work copy is as long as the line, so the text fits behind the first word.
        const char* from = line + afterFirst;
        while (*from && blank(*from)) ++from;
        size_t length = std::strlen(from);
        while (length > 0 && blank(from[length - 1])) --length;
        char* to = work + afterFirst;
        std::memmove(to, from, length);
        to[length] = '\0';
        words[1] = to;
        *count = 2;
    }
    return int(match->opcode);
}

}  // extern "C"
