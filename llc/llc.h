// LLC/DLC and the raw MAC sockets: the start-up entries of the LLC station, the raw MAC
// socket family and the DLC print application, and the interface requests of LLC sockets.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

// Interface requests of an LLC socket (ioctl): a 104-byte record that begins with the
// station's interface name (16 bytes), the value after it.
enum : uint32_t {
    kLlcGetParams = 0xc06869f0u,     // the station parameters (44 bytes)
    kLlcSetParams = 0x806869f1u,
    kLlcGetEnabled = 0xc06869f2u,    // u32 0 or 1
    kLlcSetEnabled = 0x806869f3u,
    kLlcGetCounters = 0xc06869f4u,   // the 22 station counters
    kLlcClearCounters = 0x806869f5u,
    kLlcSetStations = 0xc00473f6u,   // a bare u32: 0 every station off, else on (MAC read again)
    kLlcSetStrict = 0xc00473f7u,     // u32 after the name: strict IEEE 802.2 compliance on or off
};
enum { kLlcRequestBytes = 104, kLlcBadFramesCounter = 17, kLlcParamsN2Offset = 1 };

// Requests of a raw MAC socket (ioctl).
enum : uint32_t {
    kMacGetMaxPayload = 0xc0047301u,   // int: the largest payload of a send
    kMacAddMulticast = 0xc0047302u,    // 6-byte group address
    kMacDelMulticast = 0xc0047303u,
};

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int llcAppInit(void);
// The LLC protocol stack and the raw MAC socket family, started by the network bring-up.
int llc_Startup(void);
int netmac_init(void);
// Stops the LLC stations (also the MUX's shutdown routine); every socket reads error 42.
void llc_Shutdown(void);
// Every station drops what it receives and would send, until enabled again.
void llc_Disable(void);
// The stations' timers and keep-alive polls: every 200 ms.
void llc_TimerFast(void);

}  // extern "C"
