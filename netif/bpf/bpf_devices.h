// The packet-capture devices under "/bpf/": their ioctl requests and the write and ioctl
// records of the special devices. Included by the address-acquisition services and netif.
#pragma once

#include <cstdint>

#include "stack/mux/bpf_unit.h"

// The capture requests of every device (the BSD driver's numbers).
enum : uint32_t {
    BIOCGBLEN = 0x40044266u,     // u_int: the buffer size
    BIOCSBLEN = 0xC0044266u,     // u_int: a new buffer size (before BIOCSETIF)
    BIOCSETF = 0x80084267u,      // BpfProgram: the filter
    BIOCFLUSH = 0x20004268u,     // drops the records waiting
    BIOCSETIF = 0x8020426Cu,     // a 16-byte interface name: attaches the unit
    BIOCSRTIMEOUT = 0x8008426Du, // vx::timeval: the read time-out
    BIOCGSTATS = 0x4008426Fu,    // BpfStats
    BIOCIMMEDIATE = 0x80044270u, // u_int (reads return as soon as a record waits, always so here)
};
// The ioctls of "/bpf/bootp".
enum : uint32_t {
    BPF_BOOTP_VERIFY_IP_HEADER = 0xC0044301u,   // BpfVerifyIpHeader
    BPF_BOOTP_IS_BROADCAST = 0xC0044302u,       // BpfIsBroadcast
    BPF_BOOTP_BUILD_IP_HEADER = 0xC0044303u,    // BpfBuildIpHeader
};

struct BpfProgram {
    unsigned bf_len;
    BpfInsn* bf_insns;
};
struct BpfStats {
    unsigned bs_recv;
    unsigned bs_drop;
};

// Write records: the length argument of write is the datagram's (or ARP packet's) length.
struct BpfBootpWrite {
    const char* ifName;
    const uint8_t* datagram;   // an IPv4 datagram, IP header first
};
struct BpfDhcpWrite {
    const char* ifName;
    const void* destination;   // a vx::sockaddr_in
    const uint8_t* datagram;
    int broadcast;
};
struct BpfArpWrite {
    const char* ifName;
    const uint8_t* arp;        // the ARP packet, after the link header
};

struct BpfIsBroadcast {
    const uint32_t* address;   // network order
    const char* ifName;
};
struct BpfBuildIpHeader {
    const int* protocol;
    const uint32_t* source;
    const uint32_t* destination;
    uint8_t* header;           // 20 bytes
    const int* totalLength;
};
struct BpfVerifyIpHeader {
    const uint8_t* packet;
    const int* length;
    const int* protocol;
};

extern "C" {
void vxwDeleteBpfDevice(void* device);
void vxwDeleteBootpBpfDevice(void* device);
void vxwDeleteDhcpBpfDevice(void* device);
void vxwDeleteArpBpfDevice(void* device);
// The stack's own entry points of the DHCP client library: the devices exist from start-up.
int bpfDevCreate(const char* name, int units, int bufferBytes);
int bpfDevDelete(const char* name);
}
