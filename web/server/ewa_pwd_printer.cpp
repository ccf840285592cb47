// The administrator password kept in step with the printer's: over its PML password object (a
// symbol-set header, then the text), or over its web server's XML password service, whichever
// the printer offers (the probe at each change of the printer link settles it). A change the
// printer cannot take now is retried: the PML write every second by "tWaitForPMLTask", the XML
// post up to five times, 5 s apart, by "tWaitForXMLTask". These are the TCP/IP manager's
// password hooks (ipconfig/ipconfig.h), kept here beside the XML service they use.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printerlink/printerlink.h"
#include "services/zk/zk.h"
#include "web/server/server.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"

namespace {

const uint32_t kFirmwareOid[] = {1, 1, 3, 6};
const uint32_t kPasswordOid[] = {1, 3, 9, 1, 1};
constexpr uint32_t kPmlTimeout = 10 * 1000000u;   // microseconds
constexpr uint8_t kPmlBinary = 0x14;
constexpr uint32_t kLinkReady = 4;
constexpr int kNotReady = -2, kNoAnswer = -1;
constexpr int kUnknownObject = -3;                 // the PML transport's errno
constexpr int kNoPmlObject = 0x03270007;           // the printer has no PML password object
constexpr uint32_t kPasswordBytes = 17;
constexpr int kRetries = 300;   // five minutes of one-second retries
constexpr int kXmlAttempts = 5;
constexpr uint32_t kXmlRetryMs = 5000;
const char kNoPmlPassword[] = "00.815.6.5";
const char kAdminUser[] = "admin";

std::atomic<int> bPMLPwdSupport{1}, bXMLPwdSupport{1};
std::mutex g_pendingLock;
char g_pending[kPasswordBytes] = {};
char g_pendingXmlNew[kPasswordBytes] = {}, g_pendingXmlOld[kPasswordBytes] = {};
std::atomic<bool> g_taskRunning{false}, g_xmlTaskRunning{false};

void wipe(char* p, size_t n) {
    volatile char* v = p;
    while (n--) *v++ = 0;
}

void copyPassword(char* out, const char* text) {
    wipe(out, kPasswordBytes);
    std::strncpy(out, text, kPasswordBytes - 1);
}

bool linkReady() { return dmGetUint32D(printerlink::key::kBpState, 0, 0) == kLinkReady; }
bool tftpRunning() { return dmGetUint32D(cKeyTcpTftpInProgress, 0, 0) != 0; }

// The stored administrator password; false when it cannot be read.
bool currentPassword(char* out) {
    wipe(out, kPasswordBytes);
    if (dmGetString(pellKeyTcpconfigPasswdAdmin, out, kPasswordBytes, 0) < 0) {
        wipe(out, kPasswordBytes);
        return false;
    }
    out[kPasswordBytes - 1] = 0;
    return true;
}

// 1 the printer takes the password over PML, 0 it does not, kNoAnswer, or kNotReady.
int PMLGetFirmwareversion() {
    if (!linkReady()) return kNotReady;
    char text[82] = {};
    const int n = printerlink::bpPmlGet(kFirmwareOid, 4, text, sizeof text - 1, kPmlTimeout);
    if (n < 0) return kNoAnswer;
    return std::strcmp(n > 2 ? text + 2 : "", kNoPmlPassword) == 0 ? 0 : 1;
}

// Reads the printer's password object: 0 (the flags then say which path the printer takes),
// or -1 with errno kNoPmlObject when the printer does not know the object.
int PMLGetPassword(char* out) {
    out[0] = 0;
    const int support = PMLGetFirmwareversion();
    if (support < 0) return -1;
    if (support == 0) {
        bPMLPwdSupport = 0;
        return 0;
    }
    char value[2 + kPasswordBytes + 1] = {};
    const int n = printerlink::bpPmlGet(kPasswordOid, 5, value, 2 + kPasswordBytes, kPmlTimeout);
    if (n < 0) {
        const bool unknown = errno == kUnknownObject;
        wipe(value, sizeof value);
        if (unknown) errnoSet(kNoPmlObject);
        return -1;
    }
    // A reply of fewer than three bytes holds no text after its header.
    if (n >= 3) copyPassword(out, value + 2);
    wipe(value, sizeof value);
    bXMLPwdSupport = 0;
    bPMLPwdSupport = 1;
    return 0;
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
        const int rc = tftpRunning() ? kNotReady : PMLSetPassword(text);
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
        copyPassword(g_pending, text);
    }
    if (g_taskRunning.exchange(true)) return;
    int id = 0;
    if (zkOSThreadCreate(&id, "tWaitForPMLTask", 70, 8192, waitForPmlSync, nullptr) != ZK_ST_OK)
        g_taskRunning = false;
}

void waitForXmlSync(void*) {
    for (int attempt = 0; attempt < kXmlAttempts; ++attempt) {
        if (attempt > 0) taskDelay(int(uint64_t(kXmlRetryMs) * uint32_t(sysClkRateGet()) / 1000u));
        if (verifyXmlPwd() != 0) {
            if (errno == kXmlPwdNoService) {
                bXMLPwdSupport = 0;
                break;
            }
            continue;
        }
        char fresh[kPasswordBytes], old[kPasswordBytes];
        {
            std::lock_guard<std::mutex> lk(g_pendingLock);
            std::memcpy(fresh, g_pendingXmlNew, sizeof fresh);
            std::memcpy(old, g_pendingXmlOld, sizeof old);
        }
        const int rc = tcpMgrSetXmlPwd(fresh, old, 0);
        wipe(fresh, sizeof fresh);
        wipe(old, sizeof old);
        // A refused post counts as an attempt: a printer that answers the check and refuses
        // every change would otherwise be asked for ever.
        if (rc == 0) break;
    }
    {
        std::lock_guard<std::mutex> lk(g_pendingLock);
        wipe(g_pendingXmlNew, sizeof g_pendingXmlNew);
        wipe(g_pendingXmlOld, sizeof g_pendingXmlOld);
    }
    g_xmlTaskRunning = false;
}

// Leaves the post to "tWaitForXMLTask". A newer text replaces a pending one; the old password
// stays the one the printer was last given, which a pending change has not replaced yet.
void xmlRetryLater(const char* fresh, const char* old) {
    {
        std::lock_guard<std::mutex> lk(g_pendingLock);
        if (!g_xmlTaskRunning.load()) copyPassword(g_pendingXmlOld, old);
        copyPassword(g_pendingXmlNew, fresh);
    }
    if (g_xmlTaskRunning.exchange(true)) return;
    int id = 0;
    if (zkOSThreadCreate(&id, "tWaitForXMLTask", 70, 8192, waitForXmlSync, nullptr) != ZK_ST_OK)
        g_xmlTaskRunning = false;
}

}  // namespace

extern "C" {

int tcpMgrSetXmlPwd(const char* fresh, const char* old, uint32_t) {
    char current[kPasswordBytes];
    if (!old) {
        if (!currentPassword(current)) return -1;
        old = current;
    }
    const int rc = postXmlPwd(kAdminUser, old, fresh ? fresh : "");
    wipe(current, sizeof current);
    return rc;
}

int tcpMgrZjPasswordSet(const char* text, uint32_t attribute) {
    if (!text) return 0;
    if (bPMLPwdSupport.load() != 0) {
        // The direct write runs on the committing task; a busy printer gets it from the retry task.
        if (tftpRunning() || PMLSetPassword(text) == kNotReady) retryLater(text);
    }
    if (bXMLPwdSupport.load() == 0) return 0;
    // The commit has not stored the new text yet: the stored one is what the printer has.
    char old[kPasswordBytes];
    currentPassword(old);
    if (tftpRunning()) {
        xmlRetryLater(text, old);
    } else if (tcpMgrSetXmlPwd(text, old, attribute) != 0 && errno != kXmlPwdNoService) {
        // An absent or busy server gets the change later rather than never.
        xmlRetryLater(text, old);
    }
    wipe(old, sizeof old);
    return 0;
}

int tcpMgrZjPasswordGet(uint32_t) {
    if (bPMLPwdSupport.load() == 0) return 0;
    char text[kPasswordBytes], current[kPasswordBytes];
    int rc = 0;
    if (PMLGetPassword(text) != 0) {
        errnoSet(0);
    } else if (text[0] && tcpMgrValidatePassword(text) == 1 &&
               (!currentPassword(current) || std::strcmp(current, text) != 0)) {
        // A printer that lost its password (or never had one) must not open the card's login.
        rc = dmSetString(pellKeyTcpconfigPasswdAdmin, text, 0);
    }
    wipe(text, sizeof text);
    wipe(current, sizeof current);
    return rc;
}

void tcpMgrPasswordProbe(uint32_t linkState) {
    if (linkState != kLinkReady) {
        bPMLPwdSupport = 0;
        bXMLPwdSupport = 0;
        return;
    }
    char password[kPasswordBytes];
    if (PMLGetPassword(password) != 0 && errno == kNoPmlObject) bPMLPwdSupport = 0;
    wipe(password, sizeof password);
    if (verifyXmlPwd() == 0) {
        bXMLPwdSupport = 1;
        bPMLPwdSupport = 0;
    } else {
        bXMLPwdSupport = errno == kXmlPwdNoService ? 0 : 1;
    }
}

}  // extern "C"
