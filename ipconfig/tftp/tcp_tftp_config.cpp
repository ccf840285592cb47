// The TFTP configuration run (tcpTftpConfig): the ready check, the file in one configurator
// session committed as a whole, then the follow-ups. One tcpTftp object serves the system.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/netware_keys.h"
#include "config/keys/tm_keys.h"
#include "config/lm/lm.h"
#include "config/nm/nm.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/params/tcp_params.h"
#include "ipconfig/tftp/tcp_tftp_object.h"
#include "maintenance/tftp/tftp.h"
#include "platform/io/io.h"
#include "stack/select/select.h"

namespace tcpmgr {

namespace {

// Configures the card from a file fetched by TFTP. tcpTftpConfig() claims the one tcpTftp object
// through tcpTftpInit(), which also waits for the TCP/IP stack, and tcpTftpStartSession() then
// fetches the file and runs its lines in a session that is committed only if the whole file
// arrived. tcpTftpStop() closes the descriptors and gives the object back. A second claim then
// covers the follow-ups, whose settings are read after the commit.
constexpr int kLogModule = 0x53;   // "TFTP Config Method"
// Cleared at the start of a run, so that messages of an earlier file do not stand beside the new
// ones.
constexpr uint32_t kWarningsFirst = 0x47, kWarningsLast = 0x51;
constexpr int kReadyChecks = 10;
// With ten checks a wait for the stack lasts about 30 seconds at most.
constexpr int kReadyWaitSeconds = 3;     // per check: the caller's task is not held for ever
constexpr int kTransferSeconds = 15;
constexpr int kTransferPriority = 2;
constexpr uint32_t kSessionIdentity = TM_CFG_TFTP | TM_MODE_READ_WRITE;

// The line is the caller's own __LINE__ and goes into the log code, so each place of an error has
// its own code.
void logError(int line, const char* text, unsigned value = 0) {
    lmcLog(LM_ERROR, lmLogCode(kLogModule, 2, uint32_t(line)), __FILE__, line, kLogModule, 0, 0,
           "%s 0x%x", text, value);
}

bool stackReady() {
    uint32_t open = 1;
    if (dmGetUint32(pellKeyTMSessionStatus, &open, 0) < 0) {
        logError(__LINE__, "session status unreadable", unsigned(errno));
        // A status that cannot be read counts as an open session, so the stack is then not ready.
        open = 1;
    }
    return dmGetUint32D(cKeyBrTCPState, 0, 0) != 0 &&
           dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) == 1 && open == 0;
}

// Waits (bounded) for a change of one of the three keys of the ready check.
bool waitForChange() {
    const int fd = vx::open("/dev/nm", 0, 0);
    if (fd < 0) return false;
    nmAddFilter(fd, cKeyBrTCPState);
    nmAddFilter(fd, pellKeyTcpConfigTCPIPState);
    nmAddFilter(fd, pellKeyTMSessionStatus);
    bool changed = false;
    // Checked again once the filters are set: a change that came after the caller's check but
    // before the filters would send no notice, and select would sleep its full time for nothing.
    if (!stackReady()) {
        vx::fd_set readable;
        vx::fdZero(&readable);
        vx::fdSet(fd, &readable);
        vx::timeval tv{kReadyWaitSeconds, 0};
        if (vx::select(fd + 1, &readable, nullptr, nullptr, &tv) > 0) {
            tNotification record;
            changed = vx::read(fd, &record, sizeof record) == NM_RECORD_BYTES;
        }
    }
    vx::close(fd);
    return changed;
}

// Keeps the status codes a file earned, to raise them again once the configuration that its
// commit started has been applied: that reconfiguration clears the IPv4 status codes.
struct KeptReport : TftpReport {
    explicit KeptReport(TftpReport& to) : to_(to) {}
    void raise(uint32_t code, const std::string& text) override {
        kept_.emplace_back(code, text);
        to_.raise(code, text);
    }
    void syslog(int message, const std::string& text) override { to_.syslog(message, text); }
    void raiseAgain() {
        // Goes straight to the wrapped report; through raise() each entry would be added to the
        // list being walked.
        for (const auto& [code, text] : kept_) to_.raise(code, text);
    }
    TftpReport& to_;
    std::vector<std::pair<uint32_t, std::string>> kept_;
};

// Reads until the stream ends or fails, not just what is waiting now. After a failure the caller
// still gets the text read so far.
std::string readAvailable(int fd) {
    std::string text;
    char buffer[512];
    int n;
    while ((n = vx::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

}  // namespace

tcpTftp& tcpTftp::instance() {
    static tcpTftp object;
    return object;
}

int tcpTftp::tcpTftpInit() {
    {
        // The lock covers only the test and the claim, not the wait below, so a second caller gets
        // 5 at once instead of blocking.
        std::lock_guard<std::mutex> hold(mutex_);
        if (busy_) return 5;
        busy_ = 1;
    }
    if (dmSetUint32(cKeyTcpTftpInProgress, 1, 0) < 0)
        logError(__LINE__, "TFTP in progress not written", unsigned(errno));
    for (int check = 0; check < kReadyChecks; ++check) {
        if (stackReady()) return 0;
        waitForChange();
    }
    // The last wait may have brought the change, so the state is looked at once more.
    return stackReady() ? 0 : 5;
}

int tcpTftp::tcpTftpStop() {
    if (dataFd_ >= 0) vx::close(dataFd_);
    if (errorFd_ >= 0) vx::close(errorFd_);
    dataFd_ = errorFd_ = -1;
    {
        // Released only after the descriptors are closed and reset, because the next run stores
        // its own in the same members.
        std::lock_guard<std::mutex> hold(mutex_);
        busy_ = 0;
    }
    if (dmSetUint32(cKeyTcpTftpInProgress, 0, 0) < 0)
        logError(__LINE__, "TFTP in progress not cleared", unsigned(errno));
    return 0;
}

int tcpTftp::readServer(uint32_t* address) {
    if (dmGetIpAddr(cKeyTcpTftpServer, address, 0) < 0) return -1;
    std::snprintf(serverText_, sizeof serverText_, "%s", dottedText(*address).c_str());
    return 0;
}

// Needs readServer() first, which fills serverText_. The descriptors are kept in the object, so
// tcpTftpStop() can close them whichever way the run ends.
int tcpTftp::startTransfer(const char* file, const char* mode, int seconds) {
    ZjTftpServer server{};
    server.family = ZJ_TFTP_FAMILY_INET;
    std::snprintf(server.host, sizeof server.host, "%s", serverText_);
    if (zjTftpXfer(&server, 0, file, "get", mode, &dataFd_, &errorFd_, kTransferPriority, seconds,
                   -1) != 0 ||
        dataFd_ < 0 || errorFd_ < 0)
        return -11;
    return 0;
}

int tcpTftp::tcpTftpStartSession(TftpReport& cardReport) {
    KeptReport report(cardReport);
    uint32_t status = 0;
    TmSessionOwner session(kSessionIdentity, &status);
    if (!session) {
        report.raise(kTftpLocalError, "Another config method in use.");
        report.syslog(39, "Another config method in use.");
        return int(kTftpSessionRefused);
    }
    const ParamRow* attribute = findRow(cKeyTcpTftpAttribute);
    uint32_t defaultAttribute = attribute ? attribute->defaultNumber : 0;
    // Written before any line runs, so a line of the file that sets the same key comes after it.
    tmSetValue(session.get(), cKeyTcpTftpAttribute, &defaultAttribute, 4, 0, 0);
    if (dmGetString(cKeyTcpTftpFileName, fileName_, sizeof fileName_, 0) < 0) {
        logError(__LINE__, "file name unreadable", unsigned(errno));
        return -1;
    }
    uint32_t address = 0;
    if (readServer(&address) != 0) {
        logError(__LINE__, "server unreadable", unsigned(errno));
        return -1;
    }
    if (fileName_[0] == '\0') {
        logError(__LINE__, "no file name");
        return -9;
    }
    if (address == 0) {
        logError(__LINE__, "no server");
        return -10;
    }
    if (startTransfer(fileName_, "ascii", kTransferSeconds) != 0) return -11;

    // The client ends its descriptors at its own time-out; the wait here is bounded beside it.
    vx::fd_set readable;
    vx::fdZero(&readable);
    vx::fdSet(dataFd_, &readable);
    vx::fdSet(errorFd_, &readable);
    // 45 seconds, three times the client's own limit, so normally the client gives up first and
    // its error text can be read.
    vx::timeval limit{3 * kTransferSeconds, 0};
    if (vx::select((dataFd_ > errorFd_ ? dataFd_ : errorFd_) + 1, &readable, nullptr, nullptr,
                   &limit) <= 0)
        return tftpTransferError("0x4b0007", report);
    // Readable can also mean that the error channel was closed without a text; the data is then
    // read as usual.
    if (vx::fdIsSet(errorFd_, &readable)) {
        const std::string text = readAvailable(errorFd_);
        if (!text.empty()) return tftpTransferError(text, report);
    }
    TftpLines lines;
    int n;
    auto run = [&](int number, const std::string& line, bool dropped) {
        tftpRunLine(session.get(), number, line, dropped, report);
    };
    while ((n = vx::read(dataFd_, buffer_, sizeof buffer_)) > 0) lines.feed(buffer_, size_t(n), run);
    // The error channel is read again because a transfer can break off after its first blocks. n
    // still holds the last read: 0 at the end, negative on failure.
    const std::string late = readAvailable(errorFd_);
    if (n < 0 || !late.empty()) {
        // The file stopped before its end: nothing of it is applied, and why is told.
        if (!late.empty()) tftpTransferError(late, report);
        // Reset on every way out once lines may have run, or the next file would rewrite the
        // NetWare name without having touched its settings.
        bTelnetNovellConfigured = 0;
        return -13;
    }
    // Waits until the file is known to be complete, so that the cut-off half of a last line is
    // never run as a command.
    lines.finish(run);
    if (session.commit(&status) != TM_OK) {
        logError(__LINE__, "commit refused", status);
        bTelnetNovellConfigured = 0;
        return -12;
    }
    if (bTelnetNovellConfigured) {
        // The NetWare settings take effect when their name is written again.
        char name[282] = {};
        if (dmGetString(cKeyNwCfgUnitName, name, sizeof name, 0) >= 0)
            dmSetString(cKeyNwCfgUnitName, name, 0);
        bTelnetNovellConfigured = 0;
    }
    if (!report.kept_.empty()) {
        // Raised again even if the stack is still not ready after the last check, so the messages
        // are not lost.
        for (int check = 0; check < kReadyChecks && !stackReady(); ++check) waitForChange();
        report.raiseAgain();
    }
    return 0;
}

int tcpTftp::tcpTftpConfig() {
    TftpReport& report = tftpCardReport();
    statusClearRange(cKeyStatusWarningsIPv4, kWarningsFirst, kWarningsLast, 0);
    int r = tcpTftpInit();
    if (r != 0) return r;
    r = tcpTftpStartSession(report);
    if (r != 0) {
        tcpTftpStop();
        return r;
    }
    // Ends the first transfer before the follow-ups. The new claim waits for the stack again,
    // since the commit may have started a reconfiguration.
    tcpTftpStop();
    if (tcpTftpInit() != 0) return 0;
    char upgrade[94] = {};
    if (dmGetString(cKeyTcpTftpUpgrade, upgrade, sizeof upgrade, 0) >= 0 && upgrade[0])
        tcpTftpUpgrade(upgrade);
    char parmFile[66] = {};
    if (dmGetString(cKeyTcpParmFile, parmFile, sizeof parmFile, 0) >= 0 && parmFile[0])
        tcpTftpTransferFile(parmFile, "ascii");
    // Only -1 ends the run here; after any other result the object is not released by this
    // function.
    if (tcpTftpStartPeripheralUpgrade() == -1) tcpTftpStop();
    return 0;
}

}  // namespace tcpmgr

extern "C" int tcpTftpConfig(void) { return tcpmgr::tcpTftp::instance().tcpTftpConfig(); }
