// Print services over TCP/IP: port 9100, LPD, FTP, IPP and PJL.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_p9100init(void);
int lpd_init_brantle(void);
int brantle_ftpPrintInit(void);
int AppPjlStart(void);
int AppIppStart(void);
int brantle_p9100actv(void);
int lpd_activate_brantle(void);
int brantle_ftpPrintActv(void);

}  // extern "C"
