// Configuration pages.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_pageInit(void);
int brantle_pageActv(void);
int cfgPrintMgrAppInit(void);

}  // extern "C"
