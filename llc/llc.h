// LLC/DLC.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int llcAppInit(void);
// The LLC protocol stack and the raw MAC socket family, started by the network bring-up.
int llc_Startup(void);
int netmac_init(void);

}  // extern "C"
