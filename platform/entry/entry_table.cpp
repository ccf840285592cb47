// The entry table the host loads the module through, and the host's control commands.
#include <cstring>

#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"

namespace {

// Gives the host its way into the module through a table of handlers that share one signature of
// four words. Most handlers return 0, some after printing a line or the section addresses; the
// work is done by orsiface_ioctl, which starts the module, reports the heap, passes on console
// input and service requests, and runs the shutdown. Its argument word often carries a pointer,
// through which values are read or written.
unsigned long hex(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// The argument is the address of a 32-bit word to fill. With a null one nothing is stored, and the
// command still reports success.
void storeWord(intptr_t argument, uint32_t value) {
    if (argument) *reinterpret_cast<uint32_t*>(argument) = value;
}

}  // namespace

extern "C" {

// While this is null, the shutdown command returns 0 without doing anything.
int (*pHostShutdown)(void) = nullptr;

// Filled by position, so the order must follow the fields of module_entry_table; the last slot
// stays null.
const module_entry_table entry_points = {
    orsiface_open,  orsiface_close,   orsiface_read,      orsiface_write, orsiface_select,
    orsiface_ioctl, orsiface_install, orsiface_uninstall, nullptr,
};

int32_t orsiface_open(intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
int32_t orsiface_close(intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
int32_t orsiface_uninstall(intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

int32_t orsiface_read(intptr_t, intptr_t, intptr_t, intptr_t) {
    kkprintf("orsiface_read: ENTRY\n");
    return 0;
}

int32_t orsiface_write(intptr_t, intptr_t, intptr_t, intptr_t) {
    kkprintf("orsiface_write: ENTRY\n");
    return 0;
}

int32_t orsiface_select(intptr_t, intptr_t, intptr_t, intptr_t) {
    kkprintf("orsiface_select: ENTRY\n");
    return 0;
}

int32_t orsiface_install(intptr_t, intptr_t, intptr_t, intptr_t) {
    kkprintf("\norsiface_install: text_start(0x%lx)\n", hex(reinterpret_cast<void*>(&text_start)));
    kkprintf("orsiface_install: data_start(0x%lx)\n", hex(&data_start));
    kkprintf("orsiface_install: bss_start(0x%lx)\n\n", hex(&bss_start));
    kkprintf("orsiface_install: semKifAppReady(0x%lx), semKifAppReq(0x%lx), semKifAppResp(0x%lx)\n",
             hex(const_cast<int32_t*>(kifAppContext.semKifAppReady)),
             hex(const_cast<int32_t*>(kifAppContext.semKifAppReq)),
             hex(const_cast<int32_t*>(kifAppContext.semKifAppResp)));
    return 0;
}

void print_text_start(void) {
    kkprintf("\norsiface_install: text_start(0x%lx)\n", hex(reinterpret_cast<void*>(&text_start)));
    kkprintf("orsiface_install: data_start(0x%lx)\n", hex(&data_start));
    kkprintf("orsiface_install: bss_start(0x%lx)\n", hex(&bss_start));
}

// Handle and flags are ignored; the command alone decides how the argument is read.
int32_t orsiface_ioctl(intptr_t, intptr_t, intptr_t command, intptr_t argument) {
    switch (command) {
    case MODULE_IOCTL_NOP:
    case MODULE_IOCTL_NOP2:
        return 0;
    case MODULE_IOCTL_HEAP_BASE:
        // Loaded atomically with acquire order, so what a thread wrote before a release store of
        // this word is visible once its value is seen.
        storeWord(argument, __atomic_load_n(&g_mPtr, __ATOMIC_ACQUIRE));
        return 0;
    case MODULE_IOCTL_HEAP_SIZE:
        storeWord(argument, __atomic_load_n(&g_heap_size, __ATOMIC_ACQUIRE));
        return 0;
    case MODULE_IOCTL_APP_MAPPING:
        // The argument points to the mapping word. A null one leaves the mapping as it is, and the
        // line below prints the current value.
        if (argument) kifAppSetMapping(*reinterpret_cast<const uint32_t*>(argument));
        kkprintf("orsiface_ioctl: kernel heap app mapping starts at (0x%x)\n", g_app_mPtr);
        return 0;
    case MODULE_IOCTL_START:
        // Any non-zero start-up result reaches the host as -1.
        return ezjStartup(0, 0, 0, 0) == 0 ? 0 : -1;
    case MODULE_IOCTL_FSVC_WAIT:
        return kifAppServe(reinterpret_cast<void*>(argument));
    case MODULE_IOCTL_FSVC_REPLY:
        return kifAppReply();
    case MODULE_IOCTL_CONSOLE_INPUT:
        if (argument) {
            const char* text = reinterpret_cast<const char*>(argument);
            // The length comes from strlen, so the host's text must end with a zero.
            consoleAddToConsoleBuffer(text, static_cast<int>(strlen(text)));
        }
        return 0;
    case MODULE_IOCTL_SHUTDOWN:
        return pHostShutdown ? pHostShutdown() : 0;
    default:
        // An unknown command is logged and refused with -1, unlike the two no-op commands, which
        // succeed silently.
        kkprintf("orsiface_ioctl: Unsupported ioctl cmd(0x%x)\n", static_cast<unsigned>(command));
        return -1;
    }
}

}  // extern "C"
