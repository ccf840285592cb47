// The configuration task's timers: the DHCP retry timer, the default-address, BOOTP,
// user-class and interface-toggle timers. Each is a deadline in ticks that the task's wait
// ends at; the task runs the due ones after every wake-up. Periods are seconds of the card's
// clock, divided by the host's time scale.
#include <mutex>

#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/acquisition/tcp_acquisition.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace {

struct Alarm {
    bool armed = false;
    uint32_t due = 0;
};
std::mutex g_lock;
Alarm g_alarms[TCP_ALARM_COUNT];
uint32_t g_defaultMode = 0;

constexpr uint32_t kDefaultSeconds = 130, kBootpSeconds = 300, kUserClassSeconds = 5,
                   kToggleSeconds = 20;
constexpr uint32_t kDhcpNotConfigured = 30, kDhcpBootp = 300, kDhcpRarp = 600;

uint32_t ticksOf(uint32_t seconds) {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    const uint64_t t = uint64_t(seconds) * uint32_t(sysClkRateGet()) / scale;
    return t ? uint32_t(t) : 1;
}

}  // namespace

void tcpAlarmArm(int alarm, uint32_t seconds) {
    if (alarm < 0 || alarm >= TCP_ALARM_COUNT) return;
    std::lock_guard<std::mutex> lk(g_lock);
    g_alarms[alarm].armed = true;
    g_alarms[alarm].due = tickGet() + ticksOf(seconds);
}

void tcpAlarmCancel(int alarm) {
    if (alarm < 0 || alarm >= TCP_ALARM_COUNT) return;
    std::lock_guard<std::mutex> lk(g_lock);
    g_alarms[alarm].armed = false;
}

bool tcpAlarmArmed(int alarm) {
    std::lock_guard<std::mutex> lk(g_lock);
    return alarm >= 0 && alarm < TCP_ALARM_COUNT && g_alarms[alarm].armed;
}

int64_t tcpAlarmTicksToNext(uint32_t now) {
    std::lock_guard<std::mutex> lk(g_lock);
    int64_t best = -1;
    for (const Alarm& a : g_alarms) {
        if (!a.armed) continue;
        const int32_t left = int32_t(a.due - now);
        const int64_t l = left < 0 ? 0 : left;
        if (best < 0 || l < best) best = l;
    }
    return best;
}

uint32_t tcpAlarmTakeDue(uint32_t now) {
    std::lock_guard<std::mutex> lk(g_lock);
    uint32_t due = 0;
    for (int i = 0; i < TCP_ALARM_COUNT; ++i) {
        if (!g_alarms[i].armed || int32_t(g_alarms[i].due - now) > 0) continue;
        g_alarms[i].armed = false;   // every timer is one-shot; its handler re-arms it
        due |= 1u << i;
    }
    return due;
}

uint32_t tcpDefaultAlarmMode(void) {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_defaultMode;
}

uint32_t dhcpRetryPeriod(uint32_t method, bool dhcpEnabled) {
    if (!dhcpEnabled) return 0;
    switch (method) {
    case TCP_METHOD_NONE:
    case TCP_METHOD_DEFAULT: return kDhcpNotConfigured;
    case TCP_METHOD_BOOTP: return kDhcpBootp;
    case TCP_METHOD_RARP: return kDhcpRarp;
    default: return 0;   // DHCP itself, AutoIP and manual keep it unarmed
    }
}

extern "C" {

void dhcpAlarmInit(void*) {
    tcpAlarmCancel(TCP_ALARM_DHCP_RETRY);
    const uint32_t method = dmGetUint32D(cKeyTcpMethod, TCP_METHOD_NONE, 0);
    const uint32_t period = dhcpRetryPeriod(method, dmGetUint32D(cKeyTcpDhcpEnable, 0, 0) != 0);
    if (period) tcpAlarmArm(TCP_ALARM_DHCP_RETRY, period);
}

int defaultAlarmInit(uint32_t mode) {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_defaultMode = mode;
    }
    tcpAlarmArm(TCP_ALARM_DEFAULT, kDefaultSeconds);
    return 0;
}

void bootpAlarmInit(void) { tcpAlarmArm(TCP_ALARM_BOOTP, kBootpSeconds); }
void dhcpTag77AlarmInit(void) { tcpAlarmArm(TCP_ALARM_USER_CLASS, kUserClassSeconds); }
void interfaceToggleInit(void) { tcpAlarmArm(TCP_ALARM_TOGGLE, kToggleSeconds); }

}  // extern "C"
