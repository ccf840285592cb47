// Alarm timers, the background poller and small text helpers.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int bgPollInit(void);
int tmInit(void);
int bgPollNmOpen(void);

}  // extern "C"
