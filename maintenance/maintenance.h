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

// The interface a link-local IPv6 peer is reached on: the first that is not the loopback.
uint32_t maintenanceLinkScope(void);

// ---- diagnostics ----
// Whether the embedded tests' loopback test is selected (the DHCP client keeps its lease).
int isDiagLoopBackRunning(void);
// Prints lines of at most 256 characters (or one message) as one job on the printer; 0 or -1.
int diagAppPrintResults(const char* const* lines, int count);
int diagAppPrintMessage(const char* message);

}  // extern "C"
