// Configuration pages.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_pageInit(void);
int brantle_pageActv(void);
int cfgPrintMgrAppInit(void);

}  // extern "C"
