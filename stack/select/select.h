// The network stack's select library.
#pragma once

extern "C" {

int selectInit(int numFiles);
int selTaskDeleteHookAdd(void);

}  // extern "C"
