// Translation between the platform's socket numbers and Linux's. Private to stack/sockets.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;

namespace vx {
struct sockaddr;
}

namespace stack {

// The platform's errno numbers this folder sets itself.
enum VxErrno {
    kVxEnoent = 2, kVxEintr = 4, kVxEio = 5, kVxEbadf = 9, kVxEagain = 11, kVxEnomem = 12,
    kVxEfault = 14, kVxEexist = 17, kVxEinval = 22, kVxEnospc = 28, kVxEnoprotoopt = 42,
    kVxEprotonosupport = 43, kVxEopnotsupp = 45, kVxEafnosupport = 47, kVxEnotsock = 50,
    kVxEwouldblock = 70,
};

// How a would-block failure is reported depends on the call: accept says "try again" (11),
// transfers and the rest "would block" (70).
enum class Call { Other, Accept, Transfer };

int errnoFromLinux(int linuxErrno, Call call = Call::Other);
int errnoToLinux(int vxErrno);
// Sets errno from the Linux error of the failed call and returns -1.
int fail(Call call = Call::Other);
// Sets errno to a platform number and returns -1.
int failWith(int vxErrno);

int familyToLinux(int family);     // -1 when Linux has no such family here
int familyFromLinux(int family);   // -1 likewise

// Maps (level, option); false when there is no Linux counterpart.
bool optionToLinux(int level, int option, int* linuxLevel, int* linuxOption);
int messageFlagsToLinux(int flags);
int messageFlagsFromLinux(int flags);
int addrInfoFlagsToLinux(int flags);
int nameInfoFlagsToLinux(int flags);
int addrInfoErrorFromLinux(int error);

// Address records. toLinux fails with errno set for an unknown family or a short record.
// out must hold a sockaddr_storage.
bool addressToLinux(const vx::sockaddr* in, int length, ::sockaddr* out, unsigned* outLength);
// Fills at most *length bytes and sets *length to the full record's size.
void addressFromLinux(const ::sockaddr* in, unsigned inLength, vx::sockaddr* out, int* length);

}  // namespace stack
