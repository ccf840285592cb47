// The platform's socket ioctl numbers that have no Linux twin of the same value, named apart
// from Linux's macros so that the stack's own files can include them beside the Linux headers.
// Constants only; included by stack/sockets/sockets.h and the stack's socket files.
#pragma once

#include <cstdint>

namespace vx {
enum : int { VX_SIOCATMARK = 0x40047307 };
// The interface request of the system manager on the card's LAN port (a name and one word).
enum : uint32_t { VX_SIOCIFREQUEST = 0xC004697A };
// The stack's private switches and interface requests (the argument points to a 32-bit value,
// or to {name, buffer} and {name, flags}).
enum : uint32_t {
    VX_SIOCSIPV4STATUS = 0xC0047378,   // IPv4 on (1) or off (0)
    VX_SIOCSIPV6STATUS = 0xC0047385,   // IPv6 likewise
    VX_SIOCGIFRECORD = 0xC004737C,     // the 276-byte interface record
    VX_SIOCORIFFLAGS = 0xC004737D,     // ORs flags into an interface's flags
};
}  // namespace vx
