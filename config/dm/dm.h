// The data manager: typed configuration keys with defaults, validation and change records.
#pragma once

#include <cstdint>

extern "C" {

int dmInit(uint32_t startType, uint32_t imageKind);
// A get returns the length read, a set the number of change records raised; -1 with errno set
// to a data-manager code on failure.
int dmGetUint32(uint32_t key, uint32_t* result, uint32_t index);
int dmSetUint32(uint32_t key, uint32_t value, uint32_t index);

}  // extern "C"
