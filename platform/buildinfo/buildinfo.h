// Build information.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int init_build_info(void);

}  // extern "C"
