// Alarm timers, the background poller and two small text helpers.
#pragma once

#include <cstdint>
#include <cstddef>

extern "C" {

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
