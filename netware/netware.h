// NetWare.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int nwCfgMgrInit(void);
int AppDirectModeStart(void);
int sapNovInit(void);
int nmnwStartup(void);
int activeSenseStartup(void);
int qsRun(void);
// The IPX protocol stack, started by the network bring-up with the boot parameters.
int ipxStartup(const struct BOOT_PARAMS* bootParameters);
int AppRPrinterStart(void);

}  // extern "C"
