// Message queues, pipes, watchdog timers and POSIX-style timers.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    MSG_Q_MAGIC = (int)0xB00BBEAD,
    MSG_PRI_NORMAL = 0,
    MSG_PRI_URGENT = 1,
    MSG_Q_ERR_INVALID = 3,      // errno of a call on a queue that is not (or no longer) valid
    PIPE_ERR_DIRECTION = -1,    // errno of a read on a write-only pipe open, or the reverse
    WD_WAIT_NOTHING = 0x7FFFFFFF,
};

extern "C" {

// ---- message queues ----
typedef struct MsgQ* MSG_Q_ID;

struct MSG_Q_INFO {
    int numMsgs;
    int* msgLenList;   // the first element receives the length of the first waiting message
    int msgLenListMax;
};

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options);
int msgQDelete(MSG_Q_ID queue);
// The stored length (cut to the maximum), or -1. Ticks: 0 no wait, -1 for ever.
int msgQSend(MSG_Q_ID queue, const char* buffer, unsigned length, int ticks, int priority);
// The copied length (cut to the buffer; the rest of that message is dropped), or -1.
int msgQReceive(MSG_Q_ID queue, char* buffer, unsigned length, int ticks);
int msgQNumMsgs(MSG_Q_ID queue);
int msgQInfoGet(MSG_Q_ID queue, MSG_Q_INFO* info);

// ---- pipes: devices whose data path is one message queue ----
int pipeDevCreate(const char* name, int numMessages, int bytesPerMessage);
int pipeDevDelete(const char* name, int force);

// ---- watchdog timers, served by the task "WDog" ----
typedef struct WdRecord* WDOG_ID;
typedef void (*WdRoutine)(intptr_t parameter);

int wdLibInit(void);
int vxWdogInit(void);
WDOG_ID wdCreate(void);
int wdStart(WDOG_ID wd, int ticks, WdRoutine routine, intptr_t parameter);
int wdCancel(WDOG_ID wd);
int wdDelete(WDOG_ID wd);
void wdShow(void);
// The library lock: 1 when taken here, 0 when the caller held it already.
int wLock(void);
void wUnlock(int token);

}  // extern "C"

// POSIX-style timers over watchdogs (names the C library has too).
namespace vx {

struct timespec {
    long tv_sec;
    long tv_nsec;
};
struct itimerspec {
    timespec it_interval;
    timespec it_value;
};
struct PosixTimer;
typedef PosixTimer* timer_t;
typedef void (*TimerRoutine)(timer_t timer, intptr_t argument);

int timer_create(int clock, void* event, timer_t* timer);
int timer_connect(timer_t timer, TimerRoutine routine, intptr_t argument);
int timer_settime(timer_t timer, int flags, const itimerspec* value, itimerspec* old);
int timer_cancel(timer_t timer);
int timer_delete(timer_t timer);
int sleep(unsigned seconds);

}  // namespace vx
