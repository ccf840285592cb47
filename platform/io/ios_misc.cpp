// Calls of the board and the debugger that this platform answers with nothing to do.
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"

namespace vx {

// Code that aborts met a state it cannot go on from: the crash path of the host follows.
void abort() {
    kkprintf("abort: called from task %d\n", ezjTaskIdSelf());
    __builtin_trap();
}

}  // namespace vx

extern "C" {

int sysSetStartupBits(int bits) {
    kkprintf("sysSetStartupBits: Not supported, attempt to set 0x%x\n", unsigned(bits));
    return 0;
}

void ioDefPathGet(char* buffer) {
    if (buffer) buffer[0] = '\0';
}

void romInit(void) {}
void trcStack(void) {}
void debug_print_stack_trace(void) {}
void debug_print_call_trace(void) {}
void debug_set_io_trace_flag(int) {}
void debug_register_dispatcher_hook(void*) {}
void debug_unregister_dispatcher_hook(void*) {}
int sysPointerChk(const void*) { return -1; }

}  // extern "C"
