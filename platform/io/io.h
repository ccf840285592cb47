// The I/O system and device framework.
#pragma once

extern "C" {

int vxwIfaceInit(void);
int vxwDriverIfaceInit(void);
// Creates the single driver object of the I/O system if it does not exist yet.
int vxwInit(void);
int vxwShutdown(void);

}  // extern "C"
