// The syslog client: filter, rate limit, duplicates, missed messages and the make-up.
// Private to config/syslog/: included by its own files and tests only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "config/syslog/syslog.h"
#include "config/syslog/syslog_format.h"
#include "platform/ipc/ipc.h"

namespace syslogc {

enum : int {
    kMaxPorts = 3,
    kMissedLimit = 64,  // missed messages kept while the network is down
};

// Filter answers.
enum FilterResult : int {
    kPass = 0,
    kNoServer = 5,
    kDisabled = 6,
    kHeldBack = 7,  // enabled, but the IPv4 side is down or sending is switched off
    kBelowThreshold = 8,
    kRateLimited = 9,
};

struct SyslogCounters {
    uint32_t messages = 0, errors = 0, disabled = 0, severity = 0, duplicates = 0, rate = 0,
             sent = 0, events = 0, missedDropped = 0;
    uint32_t perSeverity[8] = {};
};

class TcpSyslog {
public:
    static TcpSyslog& get();

    int tcpSyslogInitialize();
    void tcpSyslogExit();
    // Bytes sent; 0 when nothing went out.
    int tcpSyslogFormat(int port, int index, const SyslogArg (&args)[kMaxArgs]);
    int tcpSyslogFilter(int severity);
    int tcpSyslogUDP(const std::string& text);
    void tcpSyslogMakeupForMissedMessages();
    int tcpSyslogRefreshDmVariables(int port);
    static int tcpSyslogDeviceType(uint32_t deviceClass);
    void tcpSyslogProcess(uint32_t key, uint32_t index, uint32_t changedTo);
    int tcpSyslogMonitor();

    bool running() const { return state_ == 1; }
    // What the minute watchdog does when a minute has passed.
    void newMinute() {
        ++minute_;
        inMinute_ = 0;
    }
    void setMakeup() {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        makeup_ = true;
    }
    SyslogCounters counters() {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        return counters_;
    }
    size_t missedCount() {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        return missed_.size();
    }
    uint32_t minute() const { return minute_; }
    uint32_t inMinute() const { return inMinute_; }
    int ports() {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        return ports_;
    }

private:
    TcpSyslog() = default;
    void tcpSyslogStartWatchDog();
    static void minuteTick(intptr_t self);
    int formatLocked(int port, int index, const SyslogArg (&args)[kMaxArgs]);
    void sendEnded(int port);

    std::recursive_mutex mutex_;  // the format mutex
    std::atomic<int> state_{0};
    int taskId_ = -1;
    uint32_t server_ = 0, enable_ = 1, rateLimit_ = 10, threshold_ = 8, ipv4_ = 1;
    int ports_ = 1;
    std::atomic<uint32_t> minute_{0};
    std::atomic<uint32_t> inMinute_{0};
    std::string last_[kMaxPorts];
    SyslogCounters counters_;
    bool makeup_ = true;
    bool englishOnlySent_ = false;
    std::deque<std::string> missed_;
    std::atomic<WDOG_ID> watchdog_{nullptr};  // read by the watchdog routine
};

// The peers the start-up handed over, or null.
const SyslogPeers* syslogPeers();

}  // namespace syslogc
