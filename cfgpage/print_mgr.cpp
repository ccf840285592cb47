// The task "tCfgPrntMgr": prints the configuration page and the security report on the
// printer when the page request key asks for them, one page after the other, each as a job
// of its own in the printer's language.
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cfgpage/cfgpage.h"
#include "cfgpage/print_job.h"
#include "cfgpage/print_mgr.h"
#include "config/dm/dm.h"
#include "config/keys/cfgpage_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/shutdown_keys.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "services/zk/hlio_codes.h"
#include "services/zk/zk.h"

namespace cfgpage {

namespace {

constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 8192;
constexpr uint32_t kLinkReady = 4;
// The data manager's "not now" (its out-of-memory code).
constexpr int kNotAvailable = S_dm_NO_MEMORY;
// Requests made while a page prints wait their turn; beyond these the write is refused.
constexpr size_t kPendingMax = 4;
constexpr int kReadPiece = 20;
// A slice goes to the channel in pieces, so that the task hears the printer between them.
constexpr size_t kWritePiece = 2048;
constexpr int kEndOfJobTicks = 25;
constexpr const char* kChannel = "/dev/hlio/print.0";
constexpr int kOpenTries = 30;

// Events of the error log.
constexpr uint32_t kLogNmOpen = 0x3E41010Au;
constexpr uint32_t kLogChannelOpen = 0x3E41010Bu;

enum class State { kIdle, kRequested, kPrinting };

// What the key's set rule (in the writer's task) and the manager task share.
struct Shared {
    std::mutex lock;
    uint32_t request = kRequestNone;
    State state = State::kIdle;
    std::deque<uint32_t> pending;
};
Shared g;
thread_local bool tManagerWrite = false;

uint32_t gPort = 0, gOverride = 0, gMask = 15, gBitMap = 1;

int validateRange(uint32_t key, const void* value) {
    uint32_t v;
    memcpy(&v, value, sizeof v);
    bool ok = true;
    switch (key) {
        case cKeyCfgPrintPort: case cKeyCfgPdlOverride: ok = v <= 4; break;
        case cKeyCfgPdlMask: ok = v >= 1 && v <= 15; break;
        case cKeyCfgPageBitMapReq: ok = v >= 1 && v <= 3; break;
        case cKeyCfgPrintCurrPdl: ok = v == 0; break;
        default: break;
    }
    if (ok) return 0;
    errno = S_dm_BAD_VALUE;
    return -1;
}

int getRequest(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    if (!buffer || length < sizeof(uint32_t)) return -1;
    std::lock_guard<std::mutex> hold(g.lock);
    memcpy(buffer, &g.request, sizeof g.request);
    return 0;
}

// A request is taken at once when nothing prints or waits, even while the printer link is
// away (it prints once the link is back); one made while a page prints or waits prints after
// it. The manager's own writes carry the report from page to page.
int setRequest(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    if (!buffer || length < sizeof(uint32_t)) return -1;
    uint32_t v;
    memcpy(&v, buffer, sizeof v);
    // A value that names no page prints nothing: it is refused.
    if (v != kRequestNone && v != kRequestConfig && v != kRequestProtocol && v != kRequestProtocolAlone &&
        v != kRequestSecurity1 && v != kRequestSecurity2 && v != kRequestSecurity3) {
        errno = S_dm_BAD_VALUE;
        return -1;
    }
    std::lock_guard<std::mutex> hold(g.lock);
    if (tManagerWrite || v == kRequestNone) {
        g.request = v;
        if (g.state != State::kPrinting || tManagerWrite) g.state = v ? State::kRequested : State::kIdle;
        if (v == kRequestNone) g.pending.clear();
        return 0;
    }
    if (g.state == State::kIdle) {
        g.request = v;
        g.state = State::kRequested;
        return 0;
    }
    if (g.pending.size() >= kPendingMax) {
        errno = kNotAvailable;
        return -1;
    }
    g.pending.push_back(v);
    return 0;
}

int getCurrPdl(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    if (!buffer || length < sizeof(uint32_t)) return -1;
    const uint32_t pdl = currentPdl();
    memcpy(buffer, &pdl, sizeof pdl);
    return 0;
}

void writeRequest(uint32_t v) {
    tManagerWrite = true;
    dmSetUint32(cKeyCfgPrintRequest, v, 0);
    tManagerWrite = false;
}

uint32_t portKey(uint32_t key, uint32_t fallback) {
    const uint32_t port = dmGetUint32D(cKeyCfgPrintPort, 0, 0);
    uint32_t v = 0;
    if (dmGetUint32(key, &v, port) >= 0 || dmGetUint32(key, &v, 0) >= 0) return v;
    return fallback;
}

// Transient refusals of the channel: the write is tried again when it is writable.
bool transient(int error) {
    return error == ZK_NG_EAGAIN || error == hlioerr::kWriteBusy || error == hlioerr::kReadNothing;
}

class CfgPrintMgr {
public:
    [[noreturn]] void main();

private:
    void handleNotifications();
    void startPage();
    // One step of the page on the channel: a slice out, or the job's end.
    void writeSlice();
    void endPage();
    enum class Cause { kLink, kPrinterError, kChannel };
    void abandon(Cause cause);
    void closeChannel();

    int nm_ = -1, channel_ = -1;
    std::unique_ptr<CfgPrintJob> job_;
    uint32_t printing_ = kRequestNone, pdl_ = kPdlAuto;
    std::string out_;
    size_t sent_ = 0;
    bool done_ = false;
    bool stopped_ = false;
    int openFailures_ = 0;
};

void CfgPrintMgr::main() {
    if (zkNgEventOpen(&nm_) != 0) {
        brantleLogError(kLogNmOpen, 0, uint32_t(errno), 0, 0, 0, 0, 0);
        // Without notifications the task has nothing to wait for.
        for (;;) taskDelay(60 * sysClkRateGet());
    }
    const uint32_t keys[] = {SHUTDOWN_KEY_APPS, printerlink::key::kBpState, cKeyCfgPrintRequest,
                             printerlink::key::kStatusError};
    for (uint32_t k : keys) zkNgEventRegister(nm_, k);
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(g.lock);
            const bool due = g.state == State::kRequested && !job_ && !stopped_;
            hold.unlock();
            if (due && dmGetUint32D(printerlink::key::kBpState, 0, 0) == kLinkReady) startPage();
        }
        vx::fd_set r, w;
        vx::fdZero(&r);
        vx::fdZero(&w);
        vx::fdSet(nm_, &r);
        int width = nm_;
        if (channel_ >= 0) {
            vx::fdSet(channel_, &r);
            vx::fdSet(channel_, &w);
            if (channel_ > width) width = channel_;
        }
        vx::timeval retry{1, 0};
        if (vx::select(width + 1, &r, &w, nullptr, openFailures_ ? &retry : nullptr) < 0) {
            taskDelay(sysClkRateGet());
            continue;
        }
        if (vx::fdIsSet(nm_, &r)) handleNotifications();
        if (channel_ >= 0 && vx::fdIsSet(channel_, &r)) {
            char piece[kReadPiece];
            // The back channel is not used; a failed read other than "nothing yet" ends the page.
            if (vx::read(channel_, piece, sizeof piece) < 0 && !transient(errno)) abandon(Cause::kChannel);
        }
        if (channel_ >= 0 && vx::fdIsSet(channel_, &w)) writeSlice();
    }
}

void CfgPrintMgr::handleNotifications() {
    uint32_t k = 0, v = 0, e = 0;
    while (zkNgEventRead(nm_, &k, &v, &e) == 0) {
        if (k == SHUTDOWN_KEY_APPS) {
            // The applications stop: no page is begun any more.
            stopped_ = true;
            if (job_) abandon(Cause::kChannel);
            dmIncrement(SHUTDOWN_KEY_APPS_ACK, 1, 0);
        } else if (k == printerlink::key::kBpState) {
            if (v != kLinkReady && job_) abandon(Cause::kLink);
        } else if (k == printerlink::key::kStatusError) {
            if (v != 0 && job_) abandon(Cause::kPrinterError);
        }
    }
}

void CfgPrintMgr::startPage() {
    uint32_t request;
    {
        std::lock_guard<std::mutex> hold(g.lock);
        request = g.request;
        g.state = State::kPrinting;
    }
    channel_ = vx::open(kChannel, O_RDWR_FW, 0);
    if (channel_ < 0) {
        // The channel may be busy a moment (the card's PJL probe): tried again each second,
        // for a while.
        std::lock_guard<std::mutex> hold(g.lock);
        if (++openFailures_ >= kOpenTries) {
            brantleLogError(kLogChannelOpen, 0, uint32_t(errno), 0, 0, 0, 0, 0);
            openFailures_ = 0;
            g.state = State::kIdle;
        } else {
            g.state = State::kRequested;
        }
        return;
    }
    openFailures_ = 0;
    pdl_ = currentPdl();
    job_ = makeCfgPrintJob(pdl_, dmGetUint32D(cKeyCfgPageBitMapReq, kPclText, 0));
    const int language = int(portKey(printerlink::key::kLanguage, 0));
    job_->start(request, language, portKey(printerlink::key::kHasPjl, 0) != 0);
    printing_ = request;
    out_.clear();
    sent_ = 0;
    done_ = false;
}

void CfgPrintMgr::writeSlice() {
    // A printer error whose notice has not been read yet ends the page as the notice would.
    if (dmGetUint32D(printerlink::key::kStatusError, 0, 0) != 0) return abandon(Cause::kPrinterError);
    if (sent_ == out_.size()) {
        if (done_) return endPage();
        out_.clear();
        sent_ = 0;
        done_ = job_->slice(out_, kJobBufferSize);
    }
    const size_t left = out_.size() - sent_;
    const int n = vx::write(channel_, out_.data() + sent_, left < kWritePiece ? left : kWritePiece);
    if (n < 0) {
        if (!transient(errno)) abandon(Cause::kChannel);
        return;
    }
    sent_ += size_t(n);
}

uint32_t successor(uint32_t request, uint32_t pdl) {
    switch (request) {
        // ASCII prints the whole configuration page at once.
        case kRequestConfig: return pdl == kPdlAscii ? kRequestSecurity1 : kRequestProtocol;
        case kRequestProtocol: return kRequestSecurity1;
        case kRequestSecurity1: return kRequestSecurity2;
        case kRequestSecurity2: return kRequestSecurity3;
        default: return kRequestNone;
    }
}

void CfgPrintMgr::endPage() {
    taskDelay(kEndOfJobTicks);
    vx::ioctl(channel_, hlioctl::kEoj, 0);
    closeChannel();
    job_.reset();
    uint32_t next = successor(printing_, pdl_);
    {
        std::lock_guard<std::mutex> hold(g.lock);
        g.state = State::kIdle;
        // A request of 0 written while the page printed ends the sequence.
        if (g.request == kRequestNone) next = kRequestNone;
        if (!next && !g.pending.empty()) {
            next = g.pending.front();
            g.pending.pop_front();
        }
    }
    if (next) writeRequest(next);
}

// A printer error gives the request up (the key reads 0); a link that goes leaves the page
// requested, to print again once the printer takes it; a channel that fails or a shutdown
// ends the page.
void CfgPrintMgr::abandon(Cause cause) {
    vx::ioctl(channel_, hlioctl::kEojAbort, 0);
    closeChannel();
    job_.reset();
    {
        std::lock_guard<std::mutex> hold(g.lock);
        g.state = cause == Cause::kLink ? State::kRequested : State::kIdle;
    }
    if (cause == Cause::kPrinterError) writeRequest(kRequestNone);
}

void CfgPrintMgr::closeChannel() {
    if (channel_ >= 0) vx::close(channel_);
    channel_ = -1;
}

void cfgPrintMgrAppTask(void*) {
    static CfgPrintMgr manager;
    manager.main();
}

}  // namespace

uint32_t currentPdl() {
    const uint32_t override = dmGetUint32D(cKeyCfgPdlOverride, 0, 0);
    if (override) return override;
    return evaluateAvailPdls(portKey(printerlink::key::kPageLanguages, 0), dmGetUint32D(cKeyCfgPdlMask, 15, 0));
}

int createCfgPrintKeys() {
    struct Row {
        uint32_t key;
        DmAccessFn get, set;
        uint32_t initial;
        void* storage;
    } rows[] = {
        {cKeyCfgPrintRequest, getRequest, setRequest, 0, nullptr},
        {cKeyCfgPrintPort, dmGetDefault, dmSetDefault, 0, &gPort},
        {cKeyCfgPrintCurrPdl, getCurrPdl, nullptr, 0, nullptr},
        {cKeyCfgPdlOverride, dmGetDefault, dmSetDefault, 0, &gOverride},
        {cKeyCfgPdlMask, dmGetDefault, dmSetDefault, 15, &gMask},
        {cKeyCfgPageBitMapReq, dmGetDefault, dmSetDefault, 1, &gBitMap},
    };
    int rc = 0;
    for (const Row& r : rows)
        if (dmCreateUint32(r.key, r.get, r.set, validateRange, r.initial, r.storage, 1) < 0 && errno != S_dm_KEY_EXISTS)
            rc = -1;
    return rc;
}

}  // namespace cfgpage

extern "C" int cfgPrintMgrAppInit(void) {
    // The keys exist before the first writer can come.
    if (cfgpage::createCfgPrintKeys() != 0) return -1;
    int id = 0;
    return zkOSThreadCreate(&id, "tCfgPrntMgr", cfgpage::kTaskPriority, cfgpage::kTaskStack,
                            cfgpage::cfgPrintMgrAppTask, nullptr) == ZK_ST_OK
               ? 0
               : -1;
}
