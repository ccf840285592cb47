// The platform's socket ioctl numbers that have no Linux twin of the same value, named apart
// from Linux's macros so that the stack's own files can include them beside the Linux headers.
// Constants only; included by stack/sockets/sockets.h and the stack's socket files.
#pragma once

namespace vx {
enum : int { VX_SIOCATMARK = 0x40047307 };
}  // namespace vx
