// Capture units of the MUX: each is attached to one device, sees the frames of both
// directions, keeps those its classic BPF filter takes as records (a BpfRecordHeader, the
// captured bytes, padding to 4 bytes) in a buffer of its own size, and sends raw frames.
// Included by the packet-capture devices (netif/) and stack/mux.
#pragma once

#include <cstdint>

extern "C" {

// The record header in front of every captured frame.
struct BpfRecordHeader {
    uint32_t tv_sec;
    uint32_t tv_usec;
    uint32_t bh_caplen;    // bytes captured
    uint32_t bh_datalen;   // bytes of the frame
    uint16_t bh_hdrlen;    // this header with its padding: the frame starts here
};
enum { BPF_RECORD_HEADER_BYTES = 18, BPF_RECORD_ALIGN = 4, BPF_DEFAULT_BUFFER = 4096 };
inline uint32_t bpfWordAlign(uint32_t n) { return (n + BPF_RECORD_ALIGN - 1) & ~uint32_t(BPF_RECORD_ALIGN - 1); }

// One classic BPF instruction (the layout libpcap and the BSD driver share).
struct BpfInsn {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
};

typedef struct BpfUnit BpfUnit;
typedef void (*BPF_NOTIFY_RTN)(void* arg);

// A unit with a buffer of bufferBytes (0 or less: BPF_DEFAULT_BUFFER), not attached yet.
BpfUnit* bpfUnitOpen(int bufferBytes);
int bpfUnitClose(BpfUnit* unit);
// Attaches to the device whose interface is ifName ("rtlcp0"): 0, or -1 when there is none.
int bpfUnitAttach(BpfUnit* unit, const char* ifName);
const char* bpfUnitInterface(const BpfUnit* unit);   // "" until attached
// A new filter (instructions copied; null or 0 takes every frame): 0, or -1 when invalid.
int bpfUnitSetFilter(BpfUnit* unit, const BpfInsn* program, unsigned count);
// The read time-out in milliseconds (0 waits until a frame comes) and immediate mode.
void bpfUnitSetTimeout(BpfUnit* unit, uint32_t ms);
uint32_t bpfUnitTimeout(const BpfUnit* unit);
void bpfUnitSetNonBlocking(BpfUnit* unit, int on);
int bpfUnitBufferBytes(const BpfUnit* unit);
int bpfUnitSetBufferBytes(BpfUnit* unit, int bytes);   // before attaching only: 0 or -1
void bpfUnitFlush(BpfUnit* unit);
// Whole records into buffer, waiting as the time-out says: the bytes, 0 after the time-out,
// -1 when not attached or (non-blocking) nothing is there (errno-free: *wouldBlock set).
int bpfUnitRead(BpfUnit* unit, char* buffer, int length, int* wouldBlock);
int bpfUnitReadable(BpfUnit* unit);   // bytes waiting
// Sends a frame (link header first) on the attached device: the length, or -1.
int bpfUnitWrite(BpfUnit* unit, const char* frame, int length);
// Called when records arrive (from the network task or the TAP reader).
void bpfUnitSetNotify(BpfUnit* unit, BPF_NOTIFY_RTN routine, void* arg);
// Frames the unit took and those its full buffer dropped.
void bpfUnitStats(const BpfUnit* unit, uint32_t* received, uint32_t* dropped);
// A frame (link header first) sent on the device whose interface is ifName, through the
// MUX's send path: the length, or -1 (no such device, no buffer, the driver refused).
int bpfFrameSend(const char* ifName, const char* frame, int length);
// The station address of that device (6 bytes): 0, or -1.
int bpfStationAddress(const char* ifName, uint8_t* mac);
// A filter expression (tcpdump's syntax) compiled for Ethernet frames into *program (free
// it with bpfProgramFree): the instruction count, or -1.
int bpfCompile(const char* expression, BpfInsn** program);
void bpfProgramFree(BpfInsn* program);
// Units open now (the hooks' fast path skips the capture while there are none).
int bpfUnitsOpen(void);

}  // extern "C"
