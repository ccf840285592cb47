// The debug console reached from the host's kernel debugger (prompt "ksh> "). It runs only
// its own commands and those components register; a word it does not know runs nothing.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Installs the debugger hooks of this firmware.
void ezj_install_stack_trace(void);
void dbg_console(void);
// Runs one console line (what the session does for each line it reads).
void dbg_console_line(const char* line);

// A console command gets the rest of its line; it prints with kkprintf.
typedef int (*DbgCommandFn)(const char* args);
// 0, or -1 for a null or duplicate name or a full table.
int dbgConsoleAddCommand(const char* name, const char* help, DbgCommandFn fn);

// ---- symbols ----
struct DbgSymbol {
    const char* name;
    const void* address;
};
// The module's symbol table (standTbl), generated into the build.
void dbgSymbolTableInstall(const DbgSymbol* table, size_t count);
extern const DbgSymbol* standTbl;
extern size_t standTblSize;
void list_symbols(void);
// Prints the symbols whose names contain text; the number printed.
int lkup(const char* text);
// The address of the symbol of exactly that name (its name before any parameter list), or null.
const void* symbol_to_address(const char* name);
// The nearest symbol at or below the address, or null; *offset gets the distance.
const char* address_to_symbol(const void* address, uintptr_t* offset);
void address_to_symbol_print(const void* address);

// "tt <process id>" or "tt -<thread id>" through the host debugger.
int ezj_show_strace(const char* args);
int ezj_skdb_show_strace(int hostTid);
void ezj_skdb_show_label(const void* address);
void ezj_skdb_show_addr_label(const void* address);
void ezj_skdb_show_frame(const void* returnAddress);
// The 32 registers of an exception context, by their MIPS names.
void ezj_skdb_show_econtext(const uint32_t* registers);
const void* ezj_get_prev_frame(const void* frame);

}  // extern "C"
