// Stack traces and labels through the host debugger and the module's symbol table.
#include <cstdio>
#include <cstdlib>

#include "host/kernel/host_api.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace {

// Turns backtraces, code addresses and saved registers into console text. Traces come whole from
// host_dbg_backtrace, while labels are looked up with address_to_symbol. Nothing is kept between
// calls.
constexpr int kRegisters = 32;
// The position is the register number, so the order must match the words given to
// ezj_skdb_show_econtext.
const char* const kRegisterNames[kRegisters] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};
constexpr int kRegistersPerLine = 4;

}  // namespace

extern "C" {

int ezj_skdb_show_strace(int hostTid) {
    char trace[2048];
    // An id of zero or below is refused without asking the host.
    if (hostTid <= 0 || host_dbg_backtrace(hostTid, trace, sizeof trace) != 0) {
        kkprintf("---- SORRY, stack trace not available on this platform ----\n");
        return -1;
    }
    kkprintf("%s", trace);
    return 0;
}

void ezj_skdb_show_label(const void* address) { address_to_symbol_print(address); }

// An address below every symbol still prints a full line, with "?" and the offset 0 set here.
void ezj_skdb_show_addr_label(const void* address) {
    uintptr_t offset = 0;
    const char* name = address_to_symbol(address, &offset);
    kkprintf("0x%08lx %s + 0x%x\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
             name ? name : "?", unsigned(offset));
}

void ezj_skdb_show_frame(const void* returnAddress) {
    // No newline, so that the label finishes the line.
    kkprintf("  called from ");
    ezj_skdb_show_addr_label(returnAddress);
}

// Reads 32 words from the pointer. The line breaks after registers 3, 7 and so on up to 31, so the
// dump ends with a newline.
void ezj_skdb_show_econtext(const uint32_t* registers) {
    if (!registers) return;
    for (int r = 0; r < kRegisters; ++r)
        kkprintf("%4s=%08x%s", kRegisterNames[r], registers[r],
                 (r + 1) % kRegistersPerLine ? " " : "\n");
}

// Frames are not walked by hand here: the host's unwinder gives the whole trace.
const void* ezj_get_prev_frame(const void*) { return nullptr; }

}  // extern "C"
