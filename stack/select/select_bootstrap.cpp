// The least of the select library that the bring-up needs. The full library replaces this
// file.
#include "stack/select/select.h"

extern "C" {

int selectInit(int) { return 0; }
int selTaskDeleteHookAdd(void) { return 0; }

}  // extern "C"
