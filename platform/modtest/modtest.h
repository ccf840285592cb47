// Module tests.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_modtestinit(void);

}  // extern "C"
