// libFuzzer target of the configuration-language parser: any line maps to a table row (the
// first one when nothing matches) and to words inside the line's own work copy; a free-text
// value carries no outer blanks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "telnet/cli/cli.h"

namespace {

bool validResult(int r) {
    if (r == CLI_OP_COMMENT || r == CLI_OP_INVALID || r == CLI_E_NOT_AVAILABLE) return true;
    for (const CliRow* row = pell_command_line_table; row->keyword; ++row)
        if (int(row->opcode) == r) return true;
    return false;
}

void check(const std::vector<char>& line, int source) {
    std::vector<char> work(line);
    const CliRow* row = nullptr;
    char* words[CLI_MAX_WORDS] = {};
    int count = -1;
    const int r = zkUtilTcpLineInterfaceParse(line.data(), work.data(), &row, words, &count, source);
    if (!validResult(r)) std::abort();
    const int rows = cliTableRows();
    if (row < pell_command_line_table || row >= pell_command_line_table + rows) std::abort();
    if (count < 0) std::abort();
    const char* begin = work.data();
    const char* end = begin + work.size();
    for (int i = 0; i < count && i < CLI_MAX_WORDS; ++i) {
        if (words[i] < begin || words[i] >= end) std::abort();
        if (!std::memchr(words[i], '\0', size_t(end - words[i]))) std::abort();
    }
    if (r == CLI_OP_SET && count == 2 && words[1][0]) {
        const size_t n = std::strlen(words[1]);
        const char first = words[1][0], last = words[1][n - 1];
        if (first == ' ' || first == '\t' || last == ' ' || last == '\t') std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // One line of the input up to its first NUL, as the reader hands lines over.
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    line.resize(std::strlen(line.data()) + 1);
    check(line, CLI_SRC_TFTP);
    check(line, CLI_SRC_TELNET);
    return 0;
}
