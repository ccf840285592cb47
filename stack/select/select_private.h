// What the select call shares with the wake-up side of the library.
#pragma once

#include "stack/select/select.h"

namespace sel {

// The calling task's waiter: an eventfd that write wake-ups of devices signal, with the
// descriptors they named. Each select call starts a new generation, so wake-ups aimed at an
// earlier call are dropped.
struct WaiterView {
    int efd;
    uint32_t target;
    uint32_t generation;
};
// Null with errno set when no waiter can be made.
bool waiterBegin(WaiterView* out);
// True when a write wake-up for fd reached the current generation.
bool waiterWritable(const WaiterView& w, int fd);

// A read node aimed at the descriptor's own eventfd; false when fd is not registered.
bool readNode(int fd, SEL_WAKEUP_NODE* node);
// Counts selectors of a descriptor, so that the device is released only by the last one.
void armRead(int fd);
bool disarmRead(int fd);   // true when no selector of fd is left

}  // namespace sel
