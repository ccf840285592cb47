// A TFTP configuration file's lines and its transfer's error text: which status code and
// syslog text the file earns. The lines themselves run through the line language's runner.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/attr/attr.h"
#include "config/keys/ipconfig_keys.h"
#include "config/syslog/syslog.h"
#include "ipconfig/tftp/tcp_tftp.h"

namespace tcpmgr {

namespace {

constexpr int kSyslogWarning = 39;
constexpr uint32_t kWarningKey = cKeyStatusWarningsIPv4;

std::atomic<TftpLineRunner> g_runner{nullptr};

struct CardReport : TftpReport {
    void raise(uint32_t code, const std::string& text) override {
        statusWarnX(kWarningKey, code, 0, text.empty() ? nullptr : text.c_str());
    }
    void syslog(int message, const std::string& text) override {
        tcpSyslogFormatC(0, message, text.c_str(), nullptr, nullptr, nullptr);
    }
};

}  // namespace

TftpReport& tftpCardReport() {
    static CardReport report;
    return report;
}

void tftpSetLineRunner(TftpLineRunner runner) { g_runner.store(runner, std::memory_order_release); }

void tftpRunLine(tmSession_t session, int number, const std::string& line, bool dropped,
                 TftpReport& report) {
    if (const TftpLineRunner run = g_runner.load(std::memory_order_acquire)) {
        run(session, number, line, dropped, report);
        return;
    }
    char tag[31];   // "N: " and the start of the line, as a refused line is named
    std::snprintf(tag, sizeof tag, "%d: %s", number, line.c_str());
    report.raise(kTftpUnknownKeyword, tag);
    report.syslog(kSyslogWarning, std::string("TFTP Error Unknown Keyword - Line #") + tag);
}

int tftpTransferError(const std::string& text, TftpReport& report) {
    struct Entry { const char* message; uint32_t code; int result; };
    static const Entry kEntries[] = {
        {"TFTP Error", kTftpLocalError, -8},
        {"Invalid Argument", kTftpLocalError, -16}, {"Invalid Descriptor", kTftpLocalError, -17},
        {"Invalid Command", kTftpLocalError, -18}, {"Invalid Mode", kTftpLocalError, -19},
        {"Unknown Host", kTftpLocalError, -20}, {"Not connected", kTftpLocalError, -21},
        {"Timed out", kTftpLocalError, -22}, {"Undefined error code", kTftpServerError, -8},
        {"1: File not found", kTftpServerError, -1}, {"2: Access violation", kTftpServerError, -2},
        {"3: Disk full or allocation exceeded", kTftpServerError, -3},
        {"4: Illegal TFTP operation", kTftpServerError, -4},
        {"5: Unknown transfer ID", kTftpServerError, -5},
        {"6: File already exists", kTftpServerError, -6},
        {"7: No such user", kTftpServerError, -7},
    };
    // The client's errno follows "0x" in the text; its offset from the client's base is the
    // number of the table.
    long number = 0;
    const size_t at = text.rfind("0x");
    if (at != std::string::npos) {
        const long errnoValue = std::strtol(text.c_str() + at + 2, nullptr, 16);
        number = errnoValue >= 0x4b0000 ? errnoValue - 0x4b0000 : 0;
    }
    const char* message;
    uint32_t code;
    int result;
    if (number >= 0 && number < long(sizeof kEntries / sizeof kEntries[0])) {
        message = kEntries[number].message;
        code = kEntries[number].code;
        result = kEntries[number].result;
    } else {
        message = "TFTP Error";
        code = kTftpServerError;
        result = int(8 - number);
    }
    report.raise(code, message);
    report.syslog(kSyslogWarning, message);
    return result;
}

}  // namespace tcpmgr
