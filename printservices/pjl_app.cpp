// The task "tPjlApp": after every return of the printer link it sends a phantom job through
// "/dev/hlio/print.0" and learns from the printer's answer whether the printer reports the
// end of PJL jobs (cKeyPjlEOJSupport: 2 unknown, 1 yes, 0 no).
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/pjl_keys.h"
#include "config/keys/printerlink_keys.h"
#include "platform/io/io.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printservices/pjl_parse.h"
#include "printservices/printservices.h"
#include "services/zk/hlio_codes.h"
#include "services/zk/zk.h"

namespace pjl {

namespace {

// Start-up creates the key and spawns the task, whose main loop alternates between a probe and a
// wait for a link or capability change. A probe holds one print channel and one event descriptor
// in a single select loop: the phantom job goes out, replies are gathered and parsed, and once
// there is a verdict the status switch-off is written and the loop ends. sent_ and known_ mark the
// phase and are cleared between probes, while outstanding_ survives so that an answered link is
// not probed again. initialize must run before main, which never returns.
constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 4088;
constexpr uint32_t kLinkReady = 4;
constexpr uint32_t kUnknown = 2, kSupported = 1, kNotSupported = 0;
constexpr int kStartDelaySeconds = 6;
constexpr int kAnswerSeconds = 30;
constexpr int kReadPiece = 200;
// Replies are gathered until complete; a longer run without one keeps only its tail.
constexpr int kGatherBytes = 1024;
constexpr const char* kTestJob = "PJL TEST";

// Events of the error log.
constexpr uint32_t kLogWaitFailed = 0x3E01017D;
constexpr uint32_t kLogCloseFailed = 0x3E010182;
constexpr uint32_t kLogChannelOpen = 0x3E0101A2;
constexpr uint32_t kLogNmOpen = 0x3E0101AA;

// Job status is switched on before the EOJ lines, so that the printer can report the end of "PJL
// TEST", the name kTestJob looks for. The end of the outer "PJL APP" job does not count as an
// answer.
const char kPhantomJob[] =
    "\x1b%-12345X@PJL USTATUS JOB=ON\r\n"
    "@PJL JOB NAME=\"PJL APP\"\r\n"
    "@PJL JOB NAME=\"PJL TEST\"\r\n"
    "\x1b%-12345X@PJL USTATUS JOB=ON\r\n"
    "@PJL EOJ NAME=\"PJL TEST\"\r\n"
    "@PJL EOJ NAME=\"PJL APP\"\r\n"
    "\x1b%-12345X";
static_assert(sizeof kPhantomJob - 1 == 171, "the phantom job is 171 bytes");
const char kUstatusOff[] = "\x1b%-12345X@PJL USTATUS JOB=OFF\r\n\x1b%-12345X";
static_assert(sizeof kUstatusOff - 1 == 40, "the status switch-off is 40 bytes");

uint32_t g_eojSupport = kUnknown;

uint32_t key(uint32_t k) { return dmGetUint32D(k, 0, 0); }
void setSupport(uint32_t v) { dmSetUint32(cKeyPjlEOJSupport, v, 0); }

// A refusal of the channel that only means "not now".
bool transient(int error) {
    // Callers pass errno straight after the failed call. The end-of-job codes belong here too:
    // treating them as failures would end the probe and record the printer as unsupported.
    return error == ZK_NG_EAGAIN || error == hlioerr::kWriteBusy || error == hlioerr::kWriteNotActive ||
           error == hlioerr::kReadNothing || error == hlioerr::kReadNotActive || error == hlioerr::kIoctlNotActive ||
           error == hlioerr::kPrinterEoj || error == hlioerr::kPrinterEoj3 || error == hlioerr::kPrinterEoj4;
}

class PjlApp {
public:
    void initialize();
    [[noreturn]] void main();

private:
    // The keys are read afresh on each call. outstanding_ blocks a second probe on a link that has
    // already answered, until a kBpState event clears it.
    bool probeConditions() const {
        return key(printerlink::key::kBpState) == kLinkReady && key(printerlink::key::kHasPjl) != 0 &&
               key(printerlink::key::kStatusOffline) == 0 && !outstanding_;
    }
    void monitorAllFds();
    void checkBackPlaneState();
    // True when the probe goes on.
    bool writePending();
    bool readChannel();
    bool handleNotification();
    void startAlarm() {
        // The deadline may wrap past the 32-bit tick counter; it is therefore only compared
        // through a signed difference. At 60 ticks a second it lies 1800 ticks ahead.
        answerDue_ = tickGet() + uint32_t(kAnswerSeconds * sysClkRateGet());
    }

    int nm_ = -1, channel_ = -1;
    uint32_t answerDue_ = 0;   // the tick by which the printer must have answered
    // The phases are: neither sent_ nor known_, writing the phantom job; sent_ alone, awaiting the
    // answer; both, writing the switch-off.
    bool sent_ = false, outstanding_ = false, known_ = false;
    int phantomWritten_ = 0, offWritten_ = 0;
    char gathered_[kGatherBytes] = {};
    int gatheredBytes_ = 0;
};

void PjlApp::initialize() {
    sent_ = outstanding_ = known_ = false;
}

void PjlApp::main() {
    taskDelay(kStartDelaySeconds * sysClkRateGet());
    for (;;) {
        if (probeConditions()) monitorAllFds();
        // outstanding_ is left alone on purpose: clearing it here would let any later key change
        // repeat a probe that was already answered.
        sent_ = known_ = false;
        checkBackPlaneState();
    }
}

// Waits for a change after which a probe may run: the link back, the printer online, or the
// PJL capability there. A link change makes a new probe due even after an answered one.
void PjlApp::checkBackPlaneState() {
    int nm = -1;
    if (zkNgEventOpen(&nm) != 0) {
        // After a failed open the one-second pause keeps main from spinning, since it calls
        // straight back in here or starts a probe if the conditions hold.
        brantleLogError(kLogNmOpen, 0, uint32_t(errno), 0, 0, 0, 0, 0);
        taskDelay(sysClkRateGet());
        return;
    }
    const uint32_t keys[] = {printerlink::key::kBpState, printerlink::key::kHasPjl, printerlink::key::kStatusOffline};
    for (uint32_t k : keys) zkNgEventRegister(nm, k);
    for (;;) {
        vx::fd_set r;
        vx::fdZero(&r);
        vx::fdSet(nm, &r);
        if (vx::select(nm + 1, &r, nullptr, nullptr, nullptr) <= 0) {
            brantleLogError(kLogWaitFailed, 0, uint32_t(errno), 0, 0, 0, 0, 0);
            taskDelay(sysClkRateGet());
            continue;
        }
        uint32_t k = 0, v = 0, e = 0;
        bool changed = false;
        // All queued events are drained before the conditions are tested, so a burst of changes
        // leads to one decision on the current key values. Any kBpState event clears outstanding_,
        // whatever its value.
        while (zkNgEventRead(nm, &k, &v, &e) == 0) {
            changed = true;
            if (k == printerlink::key::kBpState) outstanding_ = false;
            else if (k == printerlink::key::kHasPjl && v == 0) setSupport(kNotSupported);
        }
        if (changed && probeConditions()) break;
    }
    if (zkNgEventClose(nm) != 0) brantleLogError(kLogCloseFailed, 0, uint32_t(errno), 0, 0, 0, 0, 0);
}

bool PjlApp::writePending() {
    // One routine serves both messages: sent_ picks the text and its own offset, so a partial
    // write resumes where it stopped. If 100 of the 171 bytes are taken, the next call offers the
    // remaining 71.
    const char* bytes = sent_ ? kUstatusOff : kPhantomJob;
    const int total = int((sent_ ? sizeof kUstatusOff : sizeof kPhantomJob) - 1);
    int& written = sent_ ? offWritten_ : phantomWritten_;
    const int n = zkNgJobStreamWrite(channel_, bytes + written, total - written);
    if (n < 0) {
        if (transient(errno)) return true;
        // A failed switch-off leaves the key alone, because by then the verdict has been stored.
        if (!sent_) setSupport(kNotSupported);
        return false;
    }
    written += n;
    if (written < total) return true;
    if (sent_) return false;   // the switch-off is out: the probe is done
    // The answer time starts only when the last byte of the phantom job is accepted, so a slow
    // channel does not use it up.
    sent_ = outstanding_ = true;
    startAlarm();
    return true;
}

bool PjlApp::readChannel() {
    char piece[kReadPiece];
    const int n = zkNgJobStreamRead(channel_, piece, sizeof piece);
    if (n < 0) {
        if (transient(errno)) return true;
        setSupport(kNotSupported);
        return false;
    }
    // Once the verdict is known, replies are still read, to empty the channel, but no longer
    // parsed.
    if (n == 0 || known_) return true;
    // Keeps the newest 512 bytes so that a reply split across reads can still be completed. With
    // 900 gathered and 200 new, bytes 388 to 899 move to the front and the total becomes 712. A
    // piece is at most 200 bytes, so more than 824 are present here and the source offset cannot
    // go negative; the ranges may overlap, hence memmove.
    if (gatheredBytes_ + n > kGatherBytes) {
        const int keep = kGatherBytes / 2;
        std::memmove(gathered_, gathered_ + gatheredBytes_ - keep, size_t(keep));
        gatheredBytes_ = keep;
    }
    std::memcpy(gathered_ + gatheredBytes_, piece, size_t(n));
    gatheredBytes_ += n;
    if (pjlParseForEOJName(gathered_, gatheredBytes_, kTestJob)) {
        setSupport(kSupported);
        known_ = true;
    }
    return true;
}

bool PjlApp::handleNotification() {
    uint32_t k = 0, v = 0, e = 0;
    while (zkNgEventRead(nm_, &k, &v, &e) == 0) {
        // Losing the link or the PJL capability ends the probe at once, without the switch-off. A
        // kBpState event that still says ready is ignored.
        if ((k == printerlink::key::kBpState && v != kLinkReady) || (k == printerlink::key::kHasPjl && v == 0)) {
            setSupport(kNotSupported);
            return false;
        }
    }
    return true;
}

void PjlApp::monitorAllFds() {
    // The offsets and the gather buffer restart with each probe; sent_ and known_ must already be
    // false, which initialize and main see to.
    phantomWritten_ = offWritten_ = gatheredBytes_ = 0;
    if (zkNgJobStreamOpen(ZK_JOB_STREAM_PRINT, &channel_) != 0) {
        brantleLogError(kLogChannelOpen, 0, uint32_t(errno), 0, 0, 0, 0, 0);
        channel_ = -1;
        return;
    }
    if (zkNgEventOpen(&nm_) != 0) {
        brantleLogError(kLogNmOpen, 0, uint32_t(errno), 0, 0, 0, 0, 0);
        zkNgJobStreamClose(channel_);
        channel_ = nm_ = -1;
        return;
    }
    zkNgEventRegister(nm_, printerlink::key::kBpState);
    zkNgEventRegister(nm_, printerlink::key::kHasPjl);
    for (bool going = true; going;) {
        vx::fd_set r, w;
        vx::fdZero(&r);
        vx::fdZero(&w);
        vx::fdSet(channel_, &r);
        vx::fdSet(nm_, &r);
        // While only the answer is awaited, the channel is left out of the write set; a writable
        // channel would otherwise wake select again and again.
        const bool wantWrite = !sent_ || known_;
        if (wantWrite) vx::fdSet(channel_, &w);
        const int width = (channel_ > nm_ ? channel_ : nm_) + 1;
        // While the phantom job waits for its answer, the wait ends at the answer time.
        const bool waiting = sent_ && !known_;
        const uint32_t rate = uint32_t(sysClkRateGet());
        // A deadline already passed gives zero or less, and so a select that polls. With 90 ticks
        // left at 60 a second, the timeout is 1 second and 500000 microseconds.
        const int32_t left = waiting ? int32_t(answerDue_ - tickGet()) : 0;
        vx::timeval t{left > 0 ? long(uint32_t(left) / rate) : 0,
                      left > 0 ? long(uint32_t(left) % rate * 1000000 / rate) : 0};
        const int n = vx::select(width, &r, &w, nullptr, waiting ? &t : nullptr);
        if (n < 0) {
            brantleLogError(kLogWaitFailed, 0, uint32_t(errno), 0, 0, 0, 0, 0);
            break;
        }
        if (waiting && int32_t(answerDue_ - tickGet()) <= 0) {
            // No answer in time: a printer without end-of-job support.
            setSupport(kNotSupported);
            outstanding_ = false;
            // Marking the verdict as known moves the loop on to the switch-off, so status reports
            // are turned off for a silent printer too. With outstanding_ cleared, any later key
            // change may start a new probe.
            known_ = true;
            continue;
        }
        // The timeout is rounded down to whole microseconds, so select may return slightly before
        // the deadline; the loop then waits for the rest.
        if (n == 0) continue;
        if (vx::fdIsSet(channel_, &r)) going = readChannel();
        if (going && wantWrite && vx::fdIsSet(channel_, &w)) going = writePending();
        if (going && vx::fdIsSet(nm_, &r)) going = handleNotification();
    }
    zkNgEventClose(nm_);
    zkNgJobStreamClose(channel_);
    nm_ = channel_ = -1;
}

PjlApp* g_pjl = nullptr;

void pjlAppInit(void*) {
    g_pjl = new PjlApp;
    g_pjl->initialize();
    g_pjl->main();
}

// The value is unsigned, so one upper bound covers the range: 0, 1 and 2 pass, 3 is refused with
// errno set.
int validateEojSupport(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    if (v <= kUnknown) return 0;
    errno = S_dm_BAD_VALUE;
    return -1;
}

}  // namespace

}  // namespace pjl

extern "C" {

int createPjlObjects(void) {
    const int rc = dmCreateUint32(cKeyPjlEOJSupport, dmGetDefault, dmSetDefault, pjl::validateEojSupport,
                                  pjl::kUnknown, &pjl::g_eojSupport, 1);
    // A key that already exists counts as success, so this may be called both directly and from
    // AppPjlStart.
    return rc == 0 || errno == S_dm_KEY_EXISTS ? 0 : -1;
}

int AppPjlStart(void) {
    // The print services read the key from start-up on.
    createPjlObjects();
    int id = 0;
    return zkOSThreadCreate(&id, "tPjlApp", pjl::kTaskPriority, pjl::kTaskStack, pjl::pjlAppInit, nullptr) ==
                   ZK_ST_OK
               ? 0
               : -1;
}

}  // extern "C"
