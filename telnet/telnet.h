// The telnet server.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int telnetShell_init(void);
int telnetShell_activate(void);

}  // extern "C"
