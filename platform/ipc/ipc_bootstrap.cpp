// The least of the timers that the bring-up needs. The full library replaces this file.
#include "platform/ipc/ipc.h"

extern "C" {

int wdLibInit(void) { return 0; }

}  // extern "C"
