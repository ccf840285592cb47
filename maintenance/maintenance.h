// Firmware download and diagnostics.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int tRegisterIPsecTcpdldService(void);
int DownloadManagerInit(void);
int tftpDownloadInit(void);
int diagAppStartUp(void);
int jobSubTestInit(void);

}  // extern "C"
