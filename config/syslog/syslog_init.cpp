// The syslog keys, their session checks, the policy service and the device "/dev/syslog".
#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "config/syslog/syslog_client.h"
#include "config/tm/tm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "config/keys/syslog_keys.h"

namespace syslogc {

namespace {

// Creates the syslog configuration keys over one static struct, limits what may be set in them,
// and offers a single-user device whose writes become free-text messages. syslogInit creates the
// keys and announces the service to the peers; syslogActv then starts the client, puts up the
// device and registers the session checks. Each runs its body once, however often it is called. A
// write passes from the device into tcpSyslogFormat.
constexpr uint32_t kMaxFacility = 23;
constexpr uint32_t kMaxRateThroughSession = 1000;
constexpr int kLatestBytes = 255;
constexpr eConfigMgr kConfigMgrTcp = 1;
constexpr int kPolicyClient = 1;
constexpr int kPolicyServiceClass = 4;
constexpr int kPolicyFlags = 1;
constexpr int kProtocolUdp = 17;
constexpr int kSyslogPort = 514;
constexpr int kErrBusy = 16;

// dm gets the addresses of these fields, so the one instance has static storage. The initialisers
// repeat the defaults handed to the dmCreate calls; change both together.
struct Keys {
    uint32_t server = 0, enable = 1, facility = 6, max = 10, priority = 7;
    char latest[kLatestBytes] = {};
};
Keys g_keys;

int valFacility(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, 4);
    return v <= kMaxFacility ? 0 : -1;
}

// Serves both registered keys. Server 0 means no server and passes without asking the peers; any
// other address needs validServer to return exactly 1, and is refused while no peers are set. A
// rate of 1000 passes and 1001 is refused.
uint32_t sysLogTmSetMethod(tmSession_t session, tmSessionObject_t* object) {
    if (!session) return TM_E_NULL_SESSION_STATUS;
    if (!object || !object->value) return TM_E_INVALID;
    uint32_t v = 0;
    std::memcpy(&v, object->value, 4);
    if (object->key == kKeySyslogServer)
        return v == 0 || (syslogPeers() && syslogPeers()->validServer(v) == 1) ? 0 : TM_E_INVALID;
    if (object->key == kKeySyslogMax) return v <= kMaxRateThroughSession ? 0 : TM_E_INVALID;
    return 0;
}

class TcpSyslogDevice : public VxwDevice {
public:
    TcpSyslogDevice() : VxwDevice("/dev/syslog") {}

    VxwDeviceContext* open(const char*, int, int) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (open_) {
            logError(0x23020044);
            errno = kErrBusy;
            return nullptr;
        }
        open_ = new VxwDeviceContext(this);
        return open_;
    }
    // Compares the pointer with the open context before touching it, so a second close of the same
    // context is refused instead of deleting it twice.
    int close(VxwDeviceContext* context) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!context) return logError(0x23020063), -1;
        if (context != open_) return logError(0x2302006c), -1;
        open_ = nullptr;
        delete context;
        return 0;
    }
    int write(VxwDeviceContext* context, const char* buffer, int length) override {
        {
            // The lock covers only the ownership check and is gone before tcpSyslogFormat runs, so
            // formatting does not hold up open or close.
            std::lock_guard<std::mutex> hold(mutex_);
            if (!open_ || context != open_) return logError(0x2302008e), 0;
        }
        if (!buffer || length <= 0) return 0;
        // The text ends at its terminator or at the length written, whichever comes first.
        std::string text(buffer, strnlen(buffer, size_t(length)));
        return tcpSyslogFormat(0, 0, text);
    }

private:
    static void logError(uint32_t code) { kkprintf("syslog: error 0x%08x\n", unsigned(code)); }
    std::mutex mutex_;
    VxwDeviceContext* open_ = nullptr;
};

}  // namespace

}  // namespace syslogc

using namespace syslogc;

extern "C" {

int syslogInit(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        Keys& k = g_keys;
        dmCreateIpAddr(kKeySyslogServer, dmGetDefault, dmSetDefault, nullptr, 0, &k.server, 1);
        dmCreateUint32(kKeySyslogEnable, dmGetDefault, dmSetDefault, nullptr, 1, &k.enable, 1);
        dmCreateUint32(kKeySyslogFacility, dmGetDefault, dmSetDefault, valFacility, 6,
                       &k.facility, 1);
        dmCreateUint32(kKeySyslogMax, dmGetDefault, dmSetDefault, nullptr, 10, &k.max, 1);
        dmCreateUint32(kKeySyslogPriority, dmGetDefault, dmSetDefault, nullptr, 7, &k.priority,
                       1);
        // The 255 bytes include the terminator, which leaves the 254 characters of
        // kLatestMessageChars.
        dmCreateString(kKeySyslogLatest, dmGetDefault, dmSetDefault, nullptr, "", kLatestBytes,
                       k.latest, 1);
        // Peers must be in place before the first call: without them the registration is skipped,
        // and the spent once_flag keeps a later call from trying again.
        if (syslogPeers() && syslogPeers()->registerService)
            syslogPeers()->registerService("Syslog", kPolicyClient, kSyslogPort, kProtocolUdp,
                                           kPolicyServiceClass, kPolicyFlags);
    });
    return 0;
}

int syslogActv(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        TcpSyslog::get().tcpSyslogInitialize();
        static TcpSyslogDevice* device = new TcpSyslogDevice;  // lives as long as the module
        if (device->registered()) lmcStartSyslog();
        const tmObjectRegistration_t server = {kKeySyslogServer, zkDatatype_t(2),
                                               sysLogTmSetMethod, nullptr};
        const tmObjectRegistration_t rate = {kKeySyslogMax, zkDatatype_t(0), sysLogTmSetMethod,
                                             nullptr};
        uint32_t status = 0;
        tmRegisterObject(kConfigMgrTcp, &server, &status);
        tmRegisterObject(kConfigMgrTcp, &rate, &status);
    });
    return 0;
}

}  // extern "C"
