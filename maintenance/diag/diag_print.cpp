// Printing the diagnostics' pages: one job on "/dev/hlio/print.0", framed for PCL with PJL
// when the printer takes PJL, each write made when the channel takes data.
#include <cerrno>
#include <cstdio>

#include "config/dm/dm.h"
#include "config/keys/printerlink_keys.h"
#include "maintenance/diag/diag.h"
#include "platform/io/io.h"
#include "stack/select/select.h"

namespace diag {

namespace {

// Sends a list of text lines to the printer as one job. printLines checks the printer's state,
// opens the channel and passes each string to writeAll, which calls waitWritable before every
// write. The first failure ends the job, but the channel is closed in either case.
constexpr uint32_t kPrinterReady = 4;
constexpr int kWaitSeconds = 30;
constexpr char kEsc = 0x1B;

// Waits until the channel takes data; what the printer sends back is read and dropped.
bool waitWritable(int fd) {
    char dropped[512];
    // The sets and the timeout are rebuilt each round because select may change them. A round
    // lasts up to one second, so the whole wait is at most about 30.
    for (int waited = 0; waited < kWaitSeconds; ++waited) {
        vx::fd_set readable, writable;
        vx::fdZero(&readable);
        vx::fdZero(&writable);
        vx::fdSet(fd, &readable);
        vx::fdSet(fd, &writable);
        vx::timeval tv{1, 0};
        const int n = vx::select(fd + 1, &readable, &writable, nullptr, &tv);
        if (n < 0) return false;
        // Unread input would make every later select return at once and use up the rounds without
        // waiting.
        if (vx::fdIsSet(fd, &readable)) vx::read(fd, dropped, sizeof dropped);
        if (vx::fdIsSet(fd, &writable)) return true;
    }
    return false;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        if (!waitWritable(fd)) return false;
        // A write may take only part of the text: if 60 of 100 bytes go, the next round offers the
        // 40 from offset 60. A result of 0 counts as failure, so the loop can't spin.
        const int n = vx::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool printLines(const std::vector<std::string>& lines) {
    uint32_t state = 0;
    if (dmGetUint32(printerlink::key::kBpState, &state, 0) < 0 || state != kPrinterReady) {
        logError(__LINE__, "printer not ready (state %u), page not printed", unsigned(state));
        return false;
    }
    const bool pjl = dmGetUint32D(printerlink::key::kHasPml, 0, 0) != 0;
    const bool selectLanguage = dmGetUint32D(printerlink::key::kHasPjl, 0, 0) != 0;
    const int fd = vx::open("/dev/hlio/print.0", O_RDWR_FW, 0);
    if (fd < 0) {
        logError(__LINE__, "print channel not opened (0x%x)", unsigned(errno));
        return false;
    }
    const std::string uel = std::string(1, kEsc) + "%-12345X";
    // Makes PCL treat a line feed as carriage return plus line feed; the report lines end in a
    // bare "\n" and would otherwise step across the page.
    const std::string lineTermination = std::string(1, kEsc) + "&k2G";
    bool ok = true;
    if (pjl)
        ok = writeAll(fd, selectLanguage ? uel + "@PJL ENTER LANGUAGE = PCL\n" + lineTermination + "\n"
                                         : uel + lineTermination + "\n");
    for (size_t i = 0; ok && i < lines.size(); ++i) ok = writeAll(fd, lines[i]);
    if (ok && pjl) ok = writeAll(fd, uel + "\n");
    if (!ok) logError(__LINE__, "print channel failed (0x%x)", unsigned(errno));
    vx::close(fd);
    return ok;
}

}  // namespace diag
