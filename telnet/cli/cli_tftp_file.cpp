// A TFTP configuration file's line run through the command table: what is staged, and which
// status code and syslog text a refused line earns.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/keys/ipconfig_keys.h"
#include "ipconfig/tftp/tcp_tftp_report.h"
#include "telnet/cli/cli.h"

namespace {

using namespace tcpmgr;

constexpr size_t kMaxLine = 281;        // longer lines are refused
constexpr size_t kLabelBytes = 30;      // "N: " and the start of the line
constexpr int kSyslogWarning = 39, kSyslogNotice = 40;
constexpr uint32_t kKeyPassword = pellKeyTcpconfigPasswdAdmin;
constexpr int kAlreadySet = int(0xa0000017u);

// Keys whose values are secrets: their lines are named by keyword alone.
bool secretKey(uint32_t key) {
    return key == kKeyPassword || key == 0x980a0000u || key == 0x980a0001u || key == 0x900a0016u;
}

std::string label(int number, const std::string& text) {
    char buffer[kLabelBytes + 1];
    std::snprintf(buffer, sizeof buffer, "%d: %s", number, text.c_str());
    return buffer;
}

// The keyword's row of a line, without running it (for the label of a refused line).
const CliRow* rowOf(const std::string& line) {
    std::vector<char> work(line.begin(), line.end());
    work.push_back('\0');
    const CliRow* row = nullptr;
    char* words[CLI_MAX_WORDS] = {};
    int count = 0;
    const int r = zkUtilTcpLineInterfaceParse(line.c_str(), work.data(), &row, words, &count,
                                              CLI_SRC_TFTP);
    return r == CLI_OP_SET ? row : nullptr;
}

void lineError(tcpmgr::TftpReport& report, uint32_t code, const char* message, const std::string& tag) {
    report.raise(code, tag);
    report.syslog(kSyslogWarning, std::string(message) + tag);
}

}  // namespace

void cliRunTftpLine(tmSession_t session, int number, const std::string& line, bool dropped,
                    tcpmgr::TftpReport& report) {
    const CliRow* known = rowOf(line);
    // A secret's line is named by its keyword alone.
    const std::string tag = known && secretKey(known->key)
                                ? label(number, known->keyword)
                                : label(number, line);
    if (dropped || line.size() > kMaxLine) {
        // Refused whole: a cut value would be applied as if it were the one written.
        report.raise(kTftpLineTooLong, tag);
        report.syslog(kSyslogWarning, tag);
        return;
    }
    std::vector<char> work(line.begin(), line.end());
    work.push_back('\0');
    const CliRow* row = nullptr;
    char* words[CLI_MAX_WORDS] = {};
    int count = 0;
    const int parsed = zkUtilTcpLineInterfaceParse(line.c_str(), work.data(), &row, words,
                                                   &count, CLI_SRC_TFTP);
    if (parsed == CLI_OP_COMMENT) return;
    if (parsed == CLI_E_NOT_AVAILABLE || parsed == CLI_OP_INVALID) {
        lineError(report, kTftpUnknownKeyword, "TFTP Error Unknown Keyword - Line #", tag);
        return;
    }
    if (parsed != CLI_OP_SET) return;   // help, menus and the other interactive commands
    const int r = zkUtilTcpLineInterfaceSet(nullptr, session, row, words, count, CLI_SRC_TFTP,
                                            0, nullptr);
    if (r == 0 || r == kAlreadySet) return;
    if (!zkUtilTcpPackageKeyCheck(row)) {
        report.syslog(kSyslogNotice, "Feature not available - Line #" + tag);
        return;
    }
    switch (r) {
    case CLI_E_TRAPS_FULL: lineError(report, kTftpTrapsFull, "TFTP Error TrapDest Max - Line #", tag); return;
    case CLI_E_LIST_FULL: lineError(report, kTftpAccessFull, "TFTP Error Access To Long - Line #", tag); return;
    case CLI_E_MISSING: lineError(report, kTftpUnknownKeyword, "TFTP Error Missing Parameter - Line #", tag); return;
    case CLI_E_NOT_AVAILABLE: lineError(report, kTftpRefusedKeyword, "TFTP Error Unknown Keyword - Line #", tag); return;
    case CLI_E_INVALID_PARAMETER: lineError(report, kTftpInvalidParameter, "TFTP Error Invalid Parameter - Line #", tag); return;
    default: break;
    }
    if (r == CLI_E_READ_ONLY && (row->key == 0x980a0000u || row->key == 0x980a0001u)) {
        report.syslog(kSyslogWarning, "Failed to override manual configuration with auto");
        return;
    }
    if (row->key == kKeyPassword) {
        report.raise(kTftpPasswordRefused, "");
        report.syslog(kSyslogWarning, "Invalid Password");
        return;
    }
    if (r > 0) lineError(report, kTftpLocalError, "TFTP Local Error - Line #", tag);
    else lineError(report, kTftpInvalidParameter, "TFTP Error Invalid Parameter - Line #", tag);
}

