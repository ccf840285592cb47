// Data-object attributes, precedence, roles and status warnings.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_dataobjattrlibinit(void);
int brantle_dataobjattrlibactv(void);

}  // extern "C"
