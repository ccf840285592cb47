// The AppleTalk print server.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int atalkPsvrStartup(void);
// The AppleTalk protocol stack on the MUX, started by the network bring-up.
int netatalkInit(void);

}  // extern "C"
