// Control-panel menus.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int menuInit(void);

}  // extern "C"
