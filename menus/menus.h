// Control-panel menus: the standard menu and the flex menu that the printer's panel shows
// through the printer-UI task of the printer link.
// Included by start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entry: creates the menus' semaphore, the product's package keys that no owner
// made, and plugs both menu frameworks into the printer-UI task.
int menuInit(void);

}  // extern "C"
