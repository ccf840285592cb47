// Card identity, protocol-stack states and the configuration task.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int createBrObjects(uint32_t startType);
int createBrPersistObjects(void);
int configStart(void);
int createBrNetCfgObjects(void);
int createBrMemObjects(void);

}  // extern "C"
