// The AppleTalk print server.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int atalkPsvrStartup(void);

}  // extern "C"
