// The syslog client.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int syslogInit(void);
int syslogActv(void);

}  // extern "C"
