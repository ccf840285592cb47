// Alarm timers, the background poller and two small text helpers.
// Included by the platform services, the subsystems and start-up; config/ and the floors
// below never include it.
#pragma once

#include <cstdint>
#include <cstddef>

struct TmAlarm;
typedef TmAlarm* TM_ALARM_ID;

constexpr uint32_t TM_ALARM_MAGIC = 0x54696D65u;   // "Time"
constexpr int TM_MAX_ALARMS = 320;
enum TmAlarmState : int {
    TM_ALARM_CREATED = 0,
    TM_ALARM_ARMED = 1,
    TM_ALARM_CANCELLED = 2,
    TM_ALARM_EXPIRED = 3,
    TM_ALARM_INVALID = 4,   // tmAlarmStatus of an alarm that fails the check
};

extern "C" {

// ---- alarm timers ----
// One-shot alarms that write an 8-byte message {word0, word1} to a descriptor on expiry.
int tmInit(void);
// The alarm, or null (no memory, no watchdog, or TM_MAX_ALARMS alive).
TM_ALARM_ID tmAlarmCreate(void);
// Arms (or re-arms) the alarm; the descriptor is made non-blocking. 0 ticks are taken as 1.
// 0, or -1 for a bad alarm, negative ticks or a watchdog that cannot start.
int tmAlarmSetTicks(TM_ALARM_ID alarm, int ticks, int fd, uint32_t word0, uint32_t word1);
int tmAlarmSet(TM_ALARM_ID alarm, int seconds, int fd, uint32_t word0, uint32_t word1);
// Stops an armed alarm (state 2); an alarm in any other state is left as it is. 0, or -1.
int tmAlarmCancel(TM_ALARM_ID alarm);
// Releases the alarm; call it before closing the alarm's descriptor.
int tmAlarmDelete(TM_ALARM_ID alarm);
int tmAlarmStatus(TM_ALARM_ID alarm);
void tmAlarmAdjust(int delta);
int tmParameterCheck(TM_ALARM_ID alarm);
int tmAlarmCount(void);

// ---- background poller ----
// A poll function gets its four arguments about twice a second in the task "tbgPoller".
typedef int (*BgPollFunc)(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4);
int bgPollInit(void);
// Subscribes the poller to the shutdown request on "/dev/nm" (once).
int bgPollNmOpen(void);
// 0, or -1 when memory is exhausted.
int bgPollCreatePoll(BgPollFunc function, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4);
// Stops the poll with exactly these function and arguments (it may be running: it is not
// called again); 0, or -1 with errno -1 when there is none.
int bgPollDeletePoll(BgPollFunc function, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4);
// Passes the poller has made, and whether it has ended after the shutdown request.
uint32_t bgPollPasses(void);
int bgPollEnded(void);

// ---- text helpers ----
// Seconds as "1y2d3h4m5s" (zero parts left out, 0 gives an empty text, 0xFFFFFFFF gives
// "infinite"); the buffer, or null when it is missing or the text does not fit.
char* timetostr(uint32_t seconds, char* buffer, int size);
// 1 when the n strings still fit after text in a buffer of size bytes, terminator included.
int strcmplen(const char* text, int size, int n, ...);

}  // extern "C"
