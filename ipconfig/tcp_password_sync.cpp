// The administrator password kept in step with the printer's, over its PML password object
// (a symbol-set header, then the text). A change the printer cannot take now (its link is
// not ready, or a configuration file runs) is retried every second by "tWaitForPMLTask".
#include <atomic>
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printerlink/printerlink.h"
#include "services/zk/zk.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"

namespace {

const uint32_t kFirmwareOid[] = {1, 1, 3, 6};
const uint32_t kPasswordOid[] = {1, 3, 9, 1, 1};
constexpr uint32_t kPmlTimeout = 10 * 1000000u;   // microseconds
constexpr uint8_t kPmlBinary = 0x14;
constexpr uint32_t kLinkReady = 4;
constexpr int kNotReady = -2, kNoAnswer = -1;
constexpr uint32_t kPasswordBytes = 17;
constexpr int kRetries = 300;   // five minutes of one-second retries
const char kNoPmlPassword[] = "00.815.6.5";

std::atomic<int> bPMLPwdSupport{1}, bXMLPwdSupport{1};
std::mutex g_pendingLock;
char g_pending[kPasswordBytes] = {};
std::atomic<bool> g_taskRunning{false};

void wipe(char* p, size_t n) {
    volatile char* v = p;
    while (n--) *v++ = 0;
}

bool linkReady() { return dmGetUint32D(printerlink::key::kBpState, 0, 0) == kLinkReady; }

// 1 the printer takes the password over PML, 0 it does not, kNoAnswer, or kNotReady.
int PMLGetFirmwareversion() {
    if (!linkReady()) return kNotReady;
    char text[82] = {};
    const int n = printerlink::bpPmlGet(kFirmwareOid, 4, text, sizeof text - 1, kPmlTimeout);
    if (n < 0) return kNoAnswer;
    return std::strcmp(n > 2 ? text + 2 : "", kNoPmlPassword) == 0 ? 0 : 1;
}

int PMLSetPassword(const char* text) {
    const int support = PMLGetFirmwareversion();
    if (support < 0) return support;
    if (support == 0) {
        bPMLPwdSupport = 0;
        return 0;
    }
    uint8_t value[2 + kPasswordBytes] = {0x01, 0x15};
    const size_t n = strnlen(text, kPasswordBytes - 1);
    std::memcpy(value + 2, text, n);
    const int rc = printerlink::bpPmlSet(kPasswordOid, 5, kPmlBinary, value, uint32_t(2 + n), kPmlTimeout);
    wipe(reinterpret_cast<char*>(value), sizeof value);
    if (rc < 0) return kNoAnswer;
    bXMLPwdSupport = 0;
    bPMLPwdSupport = 1;
    return 0;
}

void waitForPmlSync(void*) {
    for (int i = 0; i < kRetries; ++i) {
        char text[kPasswordBytes];
        {
            std::lock_guard<std::mutex> lk(g_pendingLock);
            std::memcpy(text, g_pending, sizeof text);
        }
        const bool tftp = dmGetUint32D(cKeyTcpTftpInProgress, 0, 0) != 0;
        const int rc = tftp ? kNotReady : PMLSetPassword(text);
        wipe(text, sizeof text);
        if (rc == 0 || rc == kNoAnswer || bPMLPwdSupport.load() == 0) break;
        taskDelay(sysClkRateGet());
    }
    {
        std::lock_guard<std::mutex> lk(g_pendingLock);
        wipe(g_pending, sizeof g_pending);
    }
    g_taskRunning = false;
}

// The newest text replaces a pending one; one task serves them.
void retryLater(const char* text) {
    {
        std::lock_guard<std::mutex> lk(g_pendingLock);
        wipe(g_pending, sizeof g_pending);
        std::strncpy(g_pending, text, kPasswordBytes - 1);
    }
    if (g_taskRunning.exchange(true)) return;
    int id = 0;
    if (zkOSThreadCreate(&id, "tWaitForPMLTask", 70, 8192, waitForPmlSync, nullptr) != ZK_ST_OK)
        g_taskRunning = false;
}

}  // namespace

extern "C" {

int tcpMgrZjPasswordSet(const char* text, uint32_t) {
    if (!text || bPMLPwdSupport.load() == 0) return 0;
    // The direct write runs on the committing task; a busy printer gets it from the retry task.
    if (dmGetUint32D(cKeyTcpTftpInProgress, 0, 0) != 0 || PMLSetPassword(text) == kNotReady)
        retryLater(text);
    return 0;
}

}  // extern "C"
