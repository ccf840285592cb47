// The system manager and shutdown.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int shutdownInit(void);
int brantleSysMgrInit(void);
int brantleSysMgrActv(void);

}  // extern "C"
