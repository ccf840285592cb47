// The Xip2 network proxy for the printer.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int xip2TaskStart(void);

}  // extern "C"
