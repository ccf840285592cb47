// The debug console reached from the host's kernel debugger (prompt "ksh> ").
#pragma once

extern "C" {

// Installs the debugger hooks of this firmware.
void ezj_install_stack_trace(void);
void dbg_console(void);

// A console command gets the rest of its line; it prints with kkprintf.
typedef int (*DbgCommandFn)(const char* args);
// 0, or -1 for a null or duplicate name or a full table.
int dbgConsoleAddCommand(const char* name, const char* help, DbgCommandFn fn);

}  // extern "C"
