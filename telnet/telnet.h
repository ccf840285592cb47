// The telnet server.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int telnetShell_init(void);
int telnetShell_activate(void);
// The package's other entries: leave the TCP/IP configuration manager, switch the server on or
// off through its enable key, make the keys.
int telnetShell_deactivate(void);
int telnetShell_enable(void);
int telnetShell_disable(void);
int telnetShell_init_arch(void);
int telnetShell_destroy_arch(void);

}  // extern "C"
