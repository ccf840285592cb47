// Message queues, pipes, watchdog timers and POSIX-style timers.
#pragma once

extern "C" {

int wdLibInit(void);

}  // extern "C"
