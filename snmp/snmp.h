// The SNMP agent.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int snmpdInit(int a, int b, int c, int d);

}  // extern "C"
