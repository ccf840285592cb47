// The platform's socket ioctl numbers that have no Linux twin of the same value, named apart
// from Linux's macros so that the stack's own files can include them beside the Linux headers.
// Constants only; included by stack/sockets/sockets.h and the stack's socket files.
#pragma once

#include <cstdint>

namespace vx {
enum : int { VX_SIOCATMARK = 0x40047307 };
// The interface request of the system manager on the card's LAN port (a name and one word).
enum : uint32_t { VX_SIOCIFREQUEST = 0xC004697A };
}  // namespace vx
