// The notification device "/dev/nm": change records of data-manager keys.
//
// A task opens "/dev/nm", subscribes its descriptor to keys or whole components, waits with
// select and reads one 16-byte record per read. Each descriptor's queue is bounded: when it
// is full a record for the same key and element replaces the pending one, otherwise the
// oldest pending record is dropped (and counted).
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

extern "C" {

enum { NM_RECORD_BYTES = 16 };

// The record as read from the device (native byte order).
typedef struct tNotification {
    uint32_t key;
    uint32_t index;
    uint32_t taskId;  // the task that made the change
    uint32_t value;   // new value of 32-bit and address keys, else 0
} tNotification;

enum {
    NM_IOCTL_ADD_FILTER = 0x78,
    NM_IOCTL_DEL_FILTER = 0x79,
    NM_QUEUE_LIMIT = 4096,  // pending records per descriptor
};

// The filter that matches every key of the key's component.
inline uint32_t nmComponentFilter(uint32_t key) { return (key & 0x00ff0000u) + 0xffffu; }

int nmInit(void);
int nmShutdown(void);
int nmAddFilter(int fd, uint32_t filter);
int nmDelFilter(int fd, uint32_t filter);
// Raises a change record; the number of records queued.
int nmThrow(uint32_t key, uint32_t index, uint32_t value);
// The data manager raises its records through this pointer (nmThrow by default).
extern int (*pNmThrow)(uint32_t key, uint32_t index, uint32_t value);

}  // extern "C"

// Blocks the caller while waiting(value of key) holds, woken by the key's change records. A
// descriptor that cannot be opened is logged with openCode and the wait given up, so that the
// caller goes on; a failing select is logged once with selectCode.
void nmWaitWhile(uint32_t key, bool (*waiting)(uint32_t), uint32_t openCode, uint32_t selectCode);
