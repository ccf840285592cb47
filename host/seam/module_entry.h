// The host's calling convention for a loadable card module: the entry table the module
// exports as "entry_points", and the control commands of its ioctl entry.
// Included by the host program and the module's entry (platform/entry).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every entry takes four machine words and returns a 32-bit status, 0 for success.
typedef int32_t (*module_entry_fn)(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3);

struct module_entry_table {
    module_entry_fn open;
    module_entry_fn close;
    module_entry_fn read;
    module_entry_fn write;
    module_entry_fn select;
    module_entry_fn ioctl;      // (handle, flags, command, argument)
    module_entry_fn install;
    module_entry_fn uninstall;
    module_entry_fn end;        // always null
};

enum module_ioctl_command {
    MODULE_IOCTL_NOP = 0,
    MODULE_IOCTL_HEAP_BASE = 1,      // argument: uint32_t* that receives the heap base
    MODULE_IOCTL_HEAP_SIZE = 2,      // argument: uint32_t* that receives the heap size
    MODULE_IOCTL_APP_MAPPING = 3,    // argument: uint32_t* holding the service's heap base
    MODULE_IOCTL_START = 4,
    MODULE_IOCTL_FSVC_WAIT = 5,      // argument: the file service's mailbox word
    MODULE_IOCTL_FSVC_REPLY = 6,
    MODULE_IOCTL_CONSOLE_INPUT = 7,  // argument: a zero-terminated text
    MODULE_IOCTL_SHUTDOWN = 8,       // the card's orderly shutdown before a host stop or reset
    MODULE_IOCTL_NOP2 = 20,
};

// File-service request record: six little-endian 32-bit words in the module heap. Pointers
// in it are given in the file service's view of the heap.
enum fsvc_operation {
    FSVC_OPEN = 1,
    FSVC_CLOSE = 2,
    FSVC_IOCTL = 3,
    FSVC_READ = 4,
    FSVC_WRITE = 5,
    FSVC_SEEK = 6,
};
enum { FSVC_RECORD_BYTES = 24 };

// ioctl commands of the host's partition devices (argument: offset, count, buffer words)
enum { RDSK_ZJI_CFG_INIT = 0, RDSK_ZJI_CFG_READ = 1, RDSK_ZJI_CFG_WRITE = 2 };
// ioctl commands of the NVRAM devices (argument: word 0, offset, count, buffer)
enum {
    NVRAM_ENGINE_READ = 1000,
    NVRAM_ENGINE_WRITE = 1001,
    NVRAM_PROT_READ = 1013,
    NVRAM_PROT_WRITE = 1014,
};
#define NVRAM_PROT_MAGIC 0x5A4A4930u   /* "ZJI0" read as a big-endian word */

// Error numbers the file service leaves in a record (the firmware's own numbering).
enum {
    FSVC_ENOENT = 2,
    FSVC_EIO = 5,
    FSVC_EBADF = 9,
    FSVC_EFAULT = 14,
    FSVC_EINVAL = 22,
    FSVC_ENOSPC = 28,
    FSVC_EROFS = 30,
    FSVC_EMFILE = 24,
};

#ifdef __cplusplus
}
#endif
