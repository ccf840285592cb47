// The notification device "/dev/nm": change records of data-manager keys.
#pragma once

#include <cstdint>

extern "C" {

enum { NM_RECORD_BYTES = 16 };

int nmInit(void);
int nmAddFilter(int fd, uint32_t filter);
int nmDelFilter(int fd, uint32_t filter);

}  // extern "C"
