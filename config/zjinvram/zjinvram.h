// NVRAM save and restore of the card configuration.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int doZJISaveRestore(void);
int doZJISaveRestoreDeferred(void);

}  // extern "C"
