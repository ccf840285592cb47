// The transaction manager and configuration sessions.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_tmInit(void);
int brantle_tmActv(void);

}  // extern "C"
