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

// The IPP relay between the web server and task "ipp": the control record on "/ipp/inCtl"
// and "/ipp/outCtl", the 4-byte data commands of a channel's "/ipp/inCtlN" and "/ipp/outCtlN",
// and the pipes' creation (the web server calls it at its start).
typedef struct IppCtlMsg {
    uint32_t command;        // 1 listen, 2 its reply, 3 stop, 4 its reply, 5 new request, 6 its reply, 7 reset
    uint32_t channel;        // command 5 and 6: the data channel, 1 to 6
    char path[132];          // commands 1, 3 and 7: "/ipp"
    uint32_t port;           // 631; 0 or 80: the HTTP listener
    int32_t result;          // 0 success, -3 not listening, -4 not opened, -1 refused
    uint8_t family;          // the card's address of the request: 1 IPv4, else IPv6
    char address[128];
    uint8_t padding[3];
} IppCtlMsg;
enum { IPP_CTL_MSG_BYTES = 280, IPP_CHANNELS = 6, IPP_REQUEST_MSG = 5840, IPP_ANSWER_MSG = 2920 };
enum { IPP_DATA_READY = 1, IPP_DATA_ANSWER = 2, IPP_DATA_DROPPED = 3 };
int createPipes(void);
// The names of a channel's pipes (channel 1 to 6): "/ipp/inDataN", "/ipp/outDataN",
// "/ipp/inCtlN", "/ipp/outCtlN".
void ippPipeNames(int channel, char inData[16], char outData[16], char inCtl[16], char outCtl[16]);

}  // extern "C"
