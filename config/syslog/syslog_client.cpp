// Formatting, filtering and sending, the minute watchdog, start and stop, and the make-up.
#include "config/syslog/syslog_client.h"

#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/nls/nls.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/sockets/sockets.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/syslog_keys.h"

namespace syslogc {

namespace {

// Turns numbered messages into datagrams for one server and decides which of them go out. Callers
// reach the single TcpSyslog object through tcpSyslogFormat, which takes the recursive mutex;
// formatLocked then rereads the settings, builds the text, drops an exact repeat, asks
// tcpSyslogFilter and hands what passes to tcpSyslogUDP. Texts held back wait in missed_ until
// tcpSyslogMakeupForMissedMessages sends them. A one-minute watchdog resets the count behind the
// rate limit. The client has to be started first, and a message to a stopped client tries to start
// it.
constexpr uint32_t kKeyTonerLow = 0x080b000c;
constexpr uint16_t kSyslogPort = 514;
constexpr int kMinuteSeconds = 60;
constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 0x36B0;
constexpr int kDefaultFacility = 6;
constexpr int kMaxSeverity = 7;
// One past the last severity, 7: at 8 the filter holds everything back, while at 7 every severity
// gets past the threshold.
constexpr uint32_t kThresholdOff = 8;
constexpr int kEnglishOnlyString = 0x2059;
constexpr int kEnglishOnlyMessage = 39;
// Row numbers in sSyslogMsg, like kEnglishOnlyMessage: a row inserted there before row 55 shifts
// some of them.
constexpr int kMsgStarted = 33, kMsgEnded = 34, kMsgPoweredUp = 2, kMsgOffline = 13,
              kMsgTonerLow = 17, kMsgReady = 9, kMsgNeverA = 10, kMsgNeverB = 55;

int (*g_portCounter)(void) = nullptr;
const SyslogPeers* g_peers = nullptr;

void logError(uint32_t code) { kkprintf("syslog: error 0x%08x\n", unsigned(code)); }

// The printer link's count of printer ports unless a counter was registered.
int portCount() {
    if (!g_portCounter) return g_peers && g_peers->portCount ? g_peers->portCount() : 1;
    const int n = g_portCounter();
    // An answer outside 1 to kMaxPorts becomes 1, not the nearest limit: 4 gives 1. last_ has
    // kMaxPorts entries, indexed by port.
    return n < 1 || n > kMaxPorts ? 1 : n;
}

}  // namespace

int tcpSyslogMonitorEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                          intptr_t, intptr_t, intptr_t, intptr_t) {
    return TcpSyslog::get().tcpSyslogMonitor();
}

TcpSyslog& TcpSyslog::get() {
    static TcpSyslog* instance = new TcpSyslog;  // lives as long as its task
    return *instance;
}

// The result indexes the formatter's device word tables: class 5 gives 4, "scanner" and "scan". A
// class without a case, such as 4, is logged and shown as 5, "peripheral".
int TcpSyslog::tcpSyslogDeviceType(uint32_t deviceClass) {
    switch (deviceClass) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 3;
    case 3: return 6;
    case 5: return 4;
    case 6: return 5;
    default: logError(0x23010a30); return 5;
    }
}

// formatLocked calls this for each message, so a changed setting counts from the next message on.
// Only the device class is read per port; the returned kind comes from it.
int TcpSyslog::tcpSyslogRefreshDmVariables(int port) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // A failed read counts as an error and gives the fallback. For the server that is 0, which the
    // filter answers with kNoServer.
    auto read = [&](uint32_t key, uint32_t fallback, bool address) {
        uint32_t v = 0;
        int r = address ? dmGetIpAddr(key, &v, 0) : dmGetUint32(key, &v, 0);
        if (r < 0) {
            ++counters_.errors;
            return fallback;
        }
        return v;
    };
    server_ = read(kKeySyslogServer, 0, true);
    ipv4_ = read(pellKeyTcpConfigTCPIPState, 1, false);
    enable_ = read(kKeySyslogEnable, 1, false);
    rateLimit_ = read(kKeySyslogMax, 10, false);
    threshold_ = read(kKeySyslogPriority, kThresholdOff, false);
    uint32_t deviceClass = 1;
    if (dmGetUint32(printerlink::key::kPrinterClass, &deviceClass, uint32_t(port)) < 0) deviceClass = 1;
    return tcpSyslogDeviceType(deviceClass);
}

// A watchdog fires once per wdStart, so each tick arms the next. It takes no lock and touches only
// atomics, so it does not wait for a sender holding mutex_ during a network call.
void TcpSyslog::minuteTick(intptr_t self) {
    auto* s = reinterpret_cast<TcpSyslog*>(self);
    s->newMinute();
    if (WDOG_ID wd = s->watchdog_) wdStart(wd, kMinuteSeconds * sysClkRateGet(), minuteTick, self);
}

void TcpSyslog::tcpSyslogStartWatchDog() {
    if (!watchdog_) watchdog_ = wdCreate();
    if (WDOG_ID wd = watchdog_)
        wdStart(wd, kMinuteSeconds * sysClkRateGet(), minuteTick, reinterpret_cast<intptr_t>(this));
}

int TcpSyslog::tcpSyslogInitialize() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (dmGetUint32D(cKeyBrTCPState, 0, 0) == 0) {
        state_ = 0;
        return -1;
    }
    if (state_ == 1) {
        logError(0x230100cf);
        return 0;
    }
    // Set before the make-up below, whose messages pass through formatLocked: with state_ still 0
    // that would start the client again from inside its own start.
    state_ = 1;
    tcpSyslogStartWatchDog();
    // tcpSyslogExit leaves taskId_ alone, so a restart does not spawn a second task.
    if (taskId_ == -1)
        taskId_ = taskSpawn("tSyslog", kTaskPriority, 0, kTaskStack, tcpSyslogMonitorEntry, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0);
    tcpSyslogRefreshDmVariables(0);
    // Of the settings just read, only server_ and ipv4_ stay. The others go back to defaults here,
    // and formatLocked reads them again before it asks the filter.
    enable_ = 1;
    ports_ = portCount();
    rateLimit_ = 10;
    threshold_ = kThresholdOff;
    counters_ = SyslogCounters{};
    for (std::string& t : last_) t.clear();
    makeup_ = true;
    inMinute_ = 0;
    if (ipv4_ == 1) tcpSyslogMakeupForMissedMessages();
    return 0;
}

void TcpSyslog::tcpSyslogExit() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    missed_.clear();
    if (state_ != 1) {
        logError(0x2301015b);
        state_ = 0;
        return;
    }
    SyslogArg none[kMaxArgs];
    // Sent while state_ is still 1, because formatLocked would start a stopped client again.
    formatLocked(0, kMsgEnded, none);
    // Emptied before the delete, so that a tick reading it afterwards finds null and does not arm
    // itself again.
    if (WDOG_ID wd = watchdog_.exchange(nullptr)) {
        wdCancel(wd);
        wdDelete(wd);
    }
    state_ = 0;
}

// The rate check comes last, so a message stopped by a switch or by its severity uses none of the
// minute's allowance. kHeldBack needs a server and enable_ set; it is the one answer for which
// formatLocked stores the text.
int TcpSyslog::tcpSyslogFilter(int severity) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (server_ == 0 || !enable_ || ipv4_ == 0 || threshold_ >= kThresholdOff) {
        ++counters_.disabled;
        if (server_ == 0) return kNoServer;
        return enable_ ? kHeldBack : kDisabled;
    }
    if (severity > kMaxSeverity) {
        ++counters_.errors;
        severity = kMaxSeverity;
    }
    ++counters_.perSeverity[severity];
    // Lower numbers are more urgent: threshold 4 passes 0 to 4 and stops 5 to 7.
    if (uint32_t(severity) > threshold_) {
        ++counters_.severity;
        return kBelowThreshold;
    }
    // With a limit of 10 the tenth message of the minute passes and the eleventh is refused; a
    // limit of 0 means no limit.
    uint32_t n = ++inMinute_;
    if (rateLimit_ != 0 && n > rateLimit_) {
        ++counters_.rate;
        return kRateLimited;
    }
    return kPass;
}

// Does no filtering, so the make-up can resend stored texts past the rate limit and the repeat
// check. A caller already holding the recursive mutex keeps it during the send.
int TcpSyslog::tcpSyslogUDP(const std::string& text) {
    uint32_t server;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        server = server_;
    }
    int fd = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    if (fd < 0) {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        ++counters_.errors;
        return -1;
    }
    vx::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = vx::AF_INET;
    to.sin_port = vx::htons(kSyslogPort);
    // Stored without htonl, so server_ has to be in network byte order already.
    to.sin_addr.s_addr = server;
    long n = vx::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<vx::sockaddr*>(&to),
                        sizeof to);
    vx::shutdown(fd, vx::SHUT_RDWR);  // a datagram socket has nothing to shut: no error
    vx::close(fd);
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (n < 0) ++counters_.errors;
    else ++counters_.sent;
    return int(n);
}

int TcpSyslog::tcpSyslogFormat(int port, int index, const SyslogArg (&args)[kMaxArgs]) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return formatLocked(port, index, args);
}

int TcpSyslog::formatLocked(int port, int index, const SyslogArg (&args)[kMaxArgs]) {
    ++counters_.messages;
    // A start may send the make-up from inside this call, before the message itself; the mutex has
    // to be recursive for that.
    if (state_ != 1 && (tcpSyslogInitialize(), state_ != 1)) return 0;
    if (port < 0 || port >= ports_) {
        ++counters_.errors;
        port = 0;
    }
    uint32_t facility = kDefaultFacility;
    if (dmGetUint32(kKeySyslogFacility, &facility, 0) < 0) facility = kDefaultFacility;
    int kind = tcpSyslogRefreshDmVariables(port);
    // A bad index is not dropped: it becomes message 0, which sends only the first argument, after
    // "server:".
    if (index < 0 || index >= kMessageCount) {
        ++counters_.errors;
        index = 0;
    }
    size_t bodyStart = 0;
    const std::string text = formatMessage(int(facility), index, ports_, port, kind, args,
                                           &bodyStart);
    int sent = 0;
    // Only the port's last sent text is compared, so A, B, A goes out three times. A repeat skips
    // the filter and uses no rate allowance.
    if (text == last_[port]) {
        ++counters_.duplicates;
    } else if (index != kMsgNeverA && index != kMsgNeverB) {
        // Rows 10 and 55 do not get here, but they still reach the latest-text step below.
        int verdict = tcpSyslogFilter(severityOf(index));
        if (verdict == kPass) {
            int n = tcpSyslogUDP(text);
            if (n > 0) {
                sent = n;
                // Only what went out counts as a repeat: a text held back is not lost for later.
                last_[port] = text;
            }
        } else if (verdict == kHeldBack && index != 0) {
            makeup_ = true;
            bool pending = false;
            for (const std::string& m : missed_) pending |= m == text;
            if (!pending) {
                // At the limit the oldest text makes room for the newest.
                if (missed_.size() >= size_t(kMissedLimit)) {
                    missed_.pop_front();
                    ++counters_.missedDropped;
                }
                missed_.push_back(text);
            }
        }
    }
    if (isLatest(index)) {
        // Drops priority, port and device word: "<52> printer: toner/ink low" leaves "toner/ink
        // low".
        std::string latest = bodyStart < text.size() ? text.substr(bodyStart) : std::string();
        if (latest.size() > size_t(kLatestMessageChars)) latest.resize(kLatestMessageChars);
        // The key has one element: every port's latest text goes there.
        dmSetString(kKeySyslogLatest, latest.c_str(), 0);
    }
    return sent;
}

void TcpSyslog::tcpSyslogMakeupForMissedMessages() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!makeup_) return;
    SyslogArg none[kMaxArgs];
    bool any = formatLocked(0, kMsgStarted, none) > 0;
    for (int port = 0; port < ports_; ++port) {
        any |= formatLocked(0, kMsgPoweredUp, none) > 0;
        int kind = tcpSyslogRefreshDmVariables(port);
        if (dmGetUint32D(kKeyTonerLow, 0, uint32_t(port)) != 0)
            any |= formatLocked(port, kMsgTonerLow, none) > 0;
        if (dmGetUint32D(printerlink::key::kStatusError, 0, uint32_t(port)) != 0) {
            any |= formatLocked(port, kMsgOffline, none) > 0;
        } else {
            SyslogArg action[kMaxArgs] = {sSyslogDeviceAction[kind & 7]};
            any |= formatLocked(port, kMsgReady, action) > 0;
        }
        while (!missed_.empty()) {
            // Oldest first; the first failure ends the loop and leaves the rest queued in order.
            if (tcpSyslogUDP(missed_.front()) <= 0) break;
            any = true;
            missed_.pop_front();
        }
    }
    // If nothing went out, makeup_ stays set and the next call tries again.
    if (any) makeup_ = false;
    if (!englishOnlySent_ && !nlsFullLanguageSupport()) {
        char text[256] = {};
        if (nlsGetString(kEnglishOnlyString, text, sizeof text, NLS_LANG_ENGLISH, NLS_ENC_UTF8) >= 0) {
            SyslogArg arg[kMaxArgs] = {text};
            // Stays false until the notice is really sent. A restart does not reset it, so the
            // notice is not repeated.
            englishOnlySent_ = formatLocked(0, kEnglishOnlyMessage, arg) > 0;
        }
    }
}

}  // namespace syslogc

using namespace syslogc;

int tcpSyslogFormat(int port, int index, SyslogArg a1, SyslogArg a2, SyslogArg a3, SyslogArg a4) {
    const SyslogArg args[kMaxArgs] = {a1, a2, a3, a4};
    return TcpSyslog::get().tcpSyslogFormat(port, index, args);
}

extern "C" {

int tcpSyslogFormatC(int port, int index, const char* text1, const char* text2,
                     const char* text3, const char* text4) {
    return tcpSyslogFormat(port, index, text1, text2, text3, text4);
}

// Takes effect at the next start, where ports_ is set.
void tcpSyslogSetPortCounter(int (*counter)(void)) { g_portCounter = counter; }

// Keeps the pointer, not a copy, so the struct has to outlive the client.
void syslogSetPeers(const SyslogPeers* peers) { g_peers = peers; }

}  // extern "C"

const SyslogPeers* syslogc::syslogPeers() { return g_peers; }
