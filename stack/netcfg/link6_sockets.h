// The link-scope IPv6 sockets of the card's router-solicitation and DHCPv6 clients: a raw
// ICMPv6 socket for solicitations and advertisements, UDP sockets that send to a multicast
// group on one interface and receive with the arrival interface and hop limit, and a wait
// over several of them. The descriptors are the stack's own, used only through these calls.
// Included by every floor above the host seam.
#pragma once

#include <cstdint>

extern "C" {

typedef struct Link6Input {
    int length;          // bytes in data
    int hopLimit;        // -1 when not known
    unsigned ifIndex;    // arrival interface, 0 when not known
    uint8_t source[16];
    uint16_t sourcePort;
    uint8_t data[2048];
} Link6Input;

// A raw ICMPv6 socket that takes router advertisements (type 134) only. -1 on failure.
int link6RsSocketOpen(void);
// Sends packet (an ICMPv6 message; the stack fills the checksum) to ff02::2 on the interface
// with hop limit 255. The bytes sent, or -1.
int link6RsSend(int fd, const char* interfaceName, const void* packet, int length);
// Sends an ICMPv6 message to a unicast address on the interface with hop limit 255 (a
// neighbour solicitation to a router). The bytes sent, or -1.
int link6IcmpSendTo(int fd, const char* interfaceName, const uint8_t* address, const void* packet,
                    int length);
// A UDP socket bound to the address (null: any) and port (0: one the stack chooses, written
// to *boundPort when not null), IPv6 only, reusing the port. -1 on failure.
int link6UdpOpen(const uint8_t* address, int port, int* boundPort);
// Sends to address:port; a link-scope destination goes out on the named interface.
int link6UdpSend(int fd, const char* interfaceName, const uint8_t* address, int port,
                 const void* data, int length);
// One datagram or ICMPv6 message without waiting: its length, or -1 when none.
int link6Recv(int fd, Link6Input* input);
// Waits until one of the descriptors is readable: a bit mask of them (bit i for fds[i]),
// 0 after timeoutMs (negative: no limit), -1 on an error other than an interruption.
int link6Wait(const int* fds, int count, int timeoutMs);
void link6Close(int fd);

}  // extern "C"
