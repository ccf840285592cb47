// The network stack's select library: wake-up nodes that devices keep while a task selects on
// them, and `select` over firmware devices and native descriptors (sockets) in one wait.
//
// A node names what it wakes by a handle (slot and generation), never by a pointer, so a
// device that wakes a node after the selecting task gave up, or after the descriptor was
// closed and its number reused, wakes nothing.
// Included by every floor above the host seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/sockets/socket_api.h"   // vx::timeval

extern "C" {

typedef enum { SELREAD = 0, SELWRITE = 1 } SELECT_TYPE;

// Six words, copied by value into the device's records.
typedef struct SEL_WAKEUP_NODE {
    struct SEL_WAKEUP_NODE* next;   // links while the node sits in a wake-up list
    struct SEL_WAKEUP_NODE* prev;
    uint32_t target;                // handle of what the wake-up signals
    uint32_t generation;
    int32_t fd;                     // the descriptor selected on
    int32_t type;                   // SELREAD or SELWRITE
} SEL_WAKEUP_NODE;

// A device's list of nodes for drivers that keep more than one selector at a time.
typedef struct SEL_WAKEUP_LIST {
    SEL_WAKEUP_NODE* head;
    int count;
    void* lock;
} SEL_WAKEUP_LIST;

int selectInit(int numFiles);
int selTaskDeleteHookAdd(void);

void selWakeupListInit(SEL_WAKEUP_LIST* list);
void selWakeupListTerm(SEL_WAKEUP_LIST* list);
int selWakeupListLen(SEL_WAKEUP_LIST* list);
int selNodeAdd(SEL_WAKEUP_LIST* list, SEL_WAKEUP_NODE* node);     // copies the node
int selNodeDelete(SEL_WAKEUP_LIST* list, SEL_WAKEUP_NODE* node);  // by fd, type and target
void selWakeup(SEL_WAKEUP_NODE* node);
void selWakeupAll(SEL_WAKEUP_LIST* list, SELECT_TYPE type);
SELECT_TYPE selWakeupType(SEL_WAKEUP_NODE* node);

// A test's fault injection (platform/debugconsole/select_fault_console.cpp): while a hook is
// set and answers true (errno set), the select fails at once.
typedef bool (*SelectFailureHook)(void);
void selectSetFailureHook(SelectFailureHook hook);

}  // extern "C"

namespace vx {

// The firmware's descriptor sets hold 2048 descriptors (the C library's hold 1024).
constexpr int kFdSetSize = 2048;
struct fd_set {
    unsigned long fds_bits[kFdSetSize / (8 * sizeof(unsigned long))];
};
inline void fdZero(fd_set* s) {
    for (auto& w : s->fds_bits) w = 0;
}
inline void fdSet(int fd, fd_set* s) {
    s->fds_bits[fd / (8 * sizeof(unsigned long))] |= 1ul << (fd % (8 * sizeof(unsigned long)));
}
inline void fdClr(int fd, fd_set* s) {
    s->fds_bits[fd / (8 * sizeof(unsigned long))] &= ~(1ul << (fd % (8 * sizeof(unsigned long))));
}
inline bool fdIsSet(int fd, const fd_set* s) {
    return (s->fds_bits[fd / (8 * sizeof(unsigned long))] >> (fd % (8 * sizeof(unsigned long)))) & 1;
}

// Waits until a descriptor of the sets is ready or the time-out passes (null: for ever).
// Devices are armed with FIOSELECT and released with FIOUNSELECT around one wait that also
// covers the native descriptors. Returns the number of ready descriptors (the sets then hold
// only those), 0 on time-out, or -1 with errno 22 (bad width or time-out) or 9 (a descriptor
// that is not open).
int select(int width, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, timeval* timeout);

}  // namespace vx

namespace sel {

// For the I/O system: the wake-up target of a device descriptor's readers is the descriptor
// (an eventfd) itself. Registered when the descriptor is opened, dropped before it is closed;
// after signalClose returns no wake-up writes to the number any more.
void signalOpen(int fd);
void signalClose(int fd);

}  // namespace sel
