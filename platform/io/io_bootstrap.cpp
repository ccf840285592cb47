// The least of the I/O system that the bring-up needs. The full I/O system replaces this file.
#include "platform/io/io.h"

extern "C" {

int vxwIfaceInit(void) { return 0; }
int vxwDriverIfaceInit(void) { return 0; }
int vxwInit(void) { return 0; }
int vxwShutdown(void) { return 0; }

}  // extern "C"
