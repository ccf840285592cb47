// The follow-ups of a TFTP configuration run: the card's firmware upgrade request, a file from
// the TFTP server to the printer, and the printer's upgrade on task "tPeripheralUpgrade".
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/download_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/lm/lm.h"
#include "config/nm/nm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tftp/tcp_tftp_object.h"
#include "maintenance/tftp/tftp.h"
#include "netif/netif.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "printerlink/printerlink.h"
#include "stack/select/select.h"

namespace tcpmgr {

namespace {

constexpr int kLogModule = 0x53;   // "TFTP Config Method"
constexpr int kPrinterReady = 4;
constexpr int kPrinterTransferSeconds = 30;
constexpr int kWaitSeconds = 2;
constexpr int kUpgradeAttempts = 4;
constexpr int kUpgradePriority = 70, kUpgradeStack = 8192;
constexpr uint32_t kPmlTimeout = 30 * 1000000u;
constexpr int kModelBytes = 80, kVersionBytes = 9, kFileBytes = 65, kUpgradeRecord = 154;
constexpr uint32_t kDownloadStart = 4;
constexpr int kDomainRecord = 36;

void logError(int line, const char* text, unsigned value = 0) {
    lmcLog(LM_ERROR, lmLogCode(kLogModule, 3, uint32_t(line)), __FILE__, line, kLogModule, 0, 0,
           "%s 0x%x", text, value);
}

struct UpgradeRequest {
    char model[kModelBytes + 1] = {};
    char version[kVersionBytes + 1] = {};
    char file[kFileBytes + 1] = {};
};

int readUpgradeRequest(UpgradeRequest* r) {
    uint8_t record[kUpgradeRecord] = {};
    if (dmGetStruct(cKeyTcpPeripheralUpgrade, record, sizeof record, 0) < 0) return -1;
    std::memcpy(r->model, record, kModelBytes);
    std::memcpy(r->version, record + kModelBytes, kVersionBytes);
    std::memcpy(r->file, record + kModelBytes + kVersionBytes, kFileBytes);
    return 0;
}

// The PML object's text (from byte 2 of the value), or false when it cannot be read.
bool printerText(const uint32_t* oid, uint32_t count, char* text, size_t size) {
    uint8_t value[256] = {};
    const int n = printerlink::bpPmlGet(oid, count, value, sizeof value - 1, kPmlTimeout);
    if (n < 0) return false;
    const int from = n > 2 ? 2 : n;
    std::snprintf(text, size, "%.*s", n - from, reinterpret_cast<char*>(value) + from);
    return true;
}

}  // namespace

int waitUntilBPReady() {
    const int fd = vx::open("/dev/nm", 0, 0);
    if (fd < 0) return -1;
    if (nmAddFilter(fd, printerlink::key::kBpState) < 0) {
        vx::close(fd);
        return -1;
    }
    uint32_t state = 0;
    int r = dmGetUint32(printerlink::key::kBpState, &state, 0) < 0 ? -1 : 0;
    while (r == 0 && state != kPrinterReady) {
        vx::fd_set readable;
        vx::fdZero(&readable);
        vx::fdSet(fd, &readable);
        if (vx::select(fd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            r = -1;
            break;
        }
        tNotification record;
        if (vx::read(fd, &record, sizeof record) != NM_RECORD_BYTES) r = -1;
        else if (record.key == printerlink::key::kBpState) state = record.value;
    }
    nmDelFilter(fd, printerlink::key::kBpState);
    vx::close(fd);
    return r;
}

int tcpTftp::tcpTftpUpgrade(const char* text) {
    char copy[94] = {};
    std::snprintf(copy, sizeof copy, "%s", text);
    char* words[5] = {};
    int count = 0;
    for (char* p = std::strtok(copy, " \t"); p && count < 5; p = std::strtok(nullptr, " \t"))
        words[count++] = p;
    uint32_t server = 0;
    if (count < 1 || !zkUtilTcpValidateIP(words[0], &server)) return int(0x8000000bu);
    uint8_t transport[6] = {};
    std::memcpy(transport, &server, 4);
    uint32_t domain[kDomainRecord / 4] = {1, 3, 6, 1, 6, 1, 1};   // the UDP transport domain
    // The download itself comes with the download service; until then the keys refuse.
    if (dmSetStruct(cKeyDownloadServer, transport, sizeof transport, 0) < 0 ||
        dmSetString(cKeyDownloadFile, count > 1 ? words[1] : "", 0) < 0 ||
        dmSetStruct(cKeyDownloadDomain, domain, sizeof domain, 0) < 0 ||
        dmSetUint32(cKeyDownloadControl, kDownloadStart, 0) < 0)
        logError(__LINE__, "firmware download not requested", unsigned(errno));
    return 0;
}

int tcpTftp::tcpTftpTransferFile(const char* file, const char* mode) {
    if (!file || !*file || !mode || !*mode) return -1;
    uint32_t address = 0;
    if (readServer(&address) != 0 || waitUntilBPReady() != 0) return -1;
    const int printer = vx::open("/dev/hlio/print.0", O_RDWR_FW, 0);
    if (printer < 0) return -1;
    if (startTransfer(file, mode, kPrinterTransferSeconds) != 0) {
        vx::close(printer);
        return -11;
    }
    int pending = 0, sent = 0, result = 0;
    bool errorOpen = true;
    for (;;) {
        vx::fd_set readable, writable;
        vx::fdZero(&readable);
        vx::fdZero(&writable);
        if (pending == 0) vx::fdSet(dataFd_, &readable);
        if (errorOpen) vx::fdSet(errorFd_, &readable);
        vx::fdSet(printer, &readable);
        if (pending) vx::fdSet(printer, &writable);
        int width = dataFd_ > errorFd_ ? dataFd_ : errorFd_;
        if (printer > width) width = printer;
        vx::timeval tv{kWaitSeconds, 0};
        if (vx::select(width + 1, &readable, &writable, nullptr, &tv) < 0) {
            result = -1;
            break;
        }
        if (vx::fdIsSet(printer, &readable))
            vx::read(printer, printerBuffer_, sizeof printerBuffer_);   // back channel: dropped
        if (errorOpen && vx::fdIsSet(errorFd_, &readable)) {
            const int n = vx::read(errorFd_, printerBuffer_, sizeof printerBuffer_);
            if (n > 0) {
                result = -1;
                break;
            }
            errorOpen = false;
        }
        if (pending && vx::fdIsSet(printer, &writable)) {
            const int w = vx::write(printer, buffer_ + sent, size_t(pending));
            if (w <= 0) {
                result = -1;
                break;
            }
            sent += w;
            pending -= w;
        }
        if (pending == 0 && vx::fdIsSet(dataFd_, &readable)) {
            const int n = vx::read(dataFd_, buffer_, sizeof buffer_);
            if (n == 0) break;
            if (n < 0) {
                result = -1;
                break;
            }
            pending = n;
            sent = 0;
        }
    }
    vx::close(printer);
    vx::close(dataFd_);
    vx::close(errorFd_);
    dataFd_ = errorFd_ = -1;
    return result;
}

int tcpTftp::tcpTftpPeripheralUpgrade() {
    UpgradeRequest request;
    if (readUpgradeRequest(&request) != 0) {
        logError(__LINE__, "printer upgrade request unreadable", unsigned(errno));
        return -1;
    }
    if (!request.file[0]) return 0;
    if (waitUntilBPReady() != 0) {
        logError(__LINE__, "printer not ready");
        return -1;
    }
    static const uint32_t kModelOid[] = {1, 1, 18, 6};
    static const uint32_t kVersionOid[] = {1, 1, 3, 6};
    char text[256] = {};
    if (!printerText(kModelOid, 4, text, sizeof text)) {
        logError(__LINE__, "printer model unreadable");
    } else if (request.model[0] &&
               std::strncmp(text, request.model, std::strlen(request.model)) != 0) {
        return 0;   // another printer: not upgraded
    }
    if (!printerText(kVersionOid, 4, text, sizeof text)) {
        logError(__LINE__, "printer version unreadable");
        return -1;
    }
    if (request.version[0] && std::strcmp(text, request.version) == 0) return 0;   // current
    return tcpTftpTransferFile(request.file, "octet");
}

int tcpTftp::upgradeTask(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                         intptr_t, intptr_t, intptr_t, intptr_t) {
    auto* t = reinterpret_cast<tcpTftp*>(self);
    // The run that started the task holds the object; the task takes it over.
    for (int attempt = 0; attempt < kUpgradeAttempts; ++attempt) {
        if (t->tcpTftpPeripheralUpgrade() != -1) break;
        logError(__LINE__, "printer upgrade attempt failed", unsigned(attempt + 1));
    }
    t->tcpTftpStop();
    std::lock_guard<std::mutex> hold(t->mutex_);
    t->upgradeTaskId_ = 0;
    return 0;
}

int tcpTftp::tcpTftpStartPeripheralUpgrade() {
    UpgradeRequest request;
    if (readUpgradeRequest(&request) != 0 || !request.file[0]) return -1;
    std::lock_guard<std::mutex> hold(mutex_);
    if (upgradeTaskId_ == 0) {
        const int id = taskSpawn("tPeripheralUpgrade", kUpgradePriority, 0, kUpgradeStack,
                                 upgradeTask, reinterpret_cast<intptr_t>(this), 0, 0, 0, 0, 0, 0,
                                 0, 0, 0);
        if (id == -1) return -1;
        upgradeTaskId_ = id;
    }
    return 0;
}

}  // namespace tcpmgr

extern "C" int tRegisterIPsecTftpService(void) {
    pmService_t record;
    pmSetSimpleService(&record, "TFTP", 1, ZJ_TFTP_PORT, ZJ_TFTP_PORT, 17, 4,
                       0x25);
    return pmRegisterService(&record) < 0 ? -1 : 0;
}
