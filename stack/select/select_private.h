// What the select call shares with the wake-up side of the library.
// Private to stack/select/: included by its own files and tests only.
#pragma once

#include "stack/select/select.h"

namespace sel {

// True (errno set) when this select is one that a test made fail (select_faults.cpp).
bool injectedFailure();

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

// A read node aimed at the descriptor's own eventfd, which drain first makes unreadable;
// false when fd is not registered.
bool readNode(int fd, SEL_WAKEUP_NODE* node, bool drain);
// Counts selectors of a descriptor, so that the device is released only by the last one.
void armRead(int fd);
// True when no selector of fd is left. A descriptor closed (and perhaps opened again) since
// the node was made is not touched: generation is the one of the node.
bool disarmRead(int fd, uint32_t generation);
// True while fd is the same open as when the node of that generation was made.
bool sameOpen(int fd, uint32_t generation);

}  // namespace sel
