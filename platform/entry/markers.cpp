// Markers of the module's sections.
#include "platform/ezj/ezj.h"

extern "C" {

int data_start = -1;   // the first word of initialised data (non-zero, so it lands there)
int bss_start;         // the first word of uninitialised data

void text_start(void) {
    data_start = 1;
    bss_start = 1;
}

}  // extern "C"
