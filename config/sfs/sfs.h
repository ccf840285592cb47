// The flash file system "/sfs" over the configuration partitions.
#pragma once

extern "C" {

int sfsInit(void);

}  // extern "C"
