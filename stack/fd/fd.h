// Linux descriptors as the firmware's I/O system uses them: the eventfd that every open of a
// firmware device reserves, and the pass-through calls on native descriptors (sockets). Every
// failure leaves the firmware's own errno number, never Linux's.
// Included by every floor above the host seam.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fdio {

// A fresh eventfd (close-on-exec, non-blocking), or -1 with errno set.
int eventOpen();
// Makes an eventfd readable (idempotent while it is).
void eventSignal(int fd);
// Makes an eventfd unreadable again.
void eventDrain(int fd);

int nativeClose(int fd);
long nativeRead(int fd, void* buffer, size_t count);
long nativeWrite(int fd, const void* buffer, size_t count);
// The firmware's FIONBIO and FIONREAD on a native descriptor; other commands fail with
// errno 35 (not supported): the socket layer handles the rest before it gets here.
int nativeIoctl(int fd, int command, intptr_t argument);
// True for a descriptor number that Linux has open.
bool nativeIsOpen(int fd);

// One wait over Linux descriptors. Events are the bits below; the wait may be cut short by
// the deletion of the calling task (it then does not return).
enum : short { kIn = 0x001, kPri = 0x002, kOut = 0x004, kErr = 0x008, kHup = 0x010, kNval = 0x020 };
struct PollItem {
    int fd;
    short events;
    short revents;
};
// Milliseconds; -1 waits for ever. Ready count, 0 on time-out, -1 with errno set.
int poll(PollItem* items, size_t count, int timeoutMs);

// The firmware's errno number for a Linux one.
int errnoFromLinux(int linuxErrno);

}  // namespace fdio
