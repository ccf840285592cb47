// Print services over TCP/IP: port 9100, LPD, FTP, IPP and PJL.
// Included by the subsystems and start-up; the floors below never include it.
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

// The PJL application's key (the task's start creates it too).
int createPjlObjects(void);

// Raw printing: the task's start and the keys (called by the two entries above).
int p9100Init(void);
int p9100Actv(void);
int p9100GetKeys(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index);
int p9100SetKeys(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index);

// Print-data autosense on the first block of a job: -1 below 4 bytes (undecided), 1 not text,
// 0 text.
int autoSenseTextJob(const unsigned char* block, int length);
// 1 for a byte that never occurs in text.
int autoSenseIsBinary(unsigned char c);

}  // extern "C"
