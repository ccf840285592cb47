// The full module's start-up sequence. Included by the start-up code, its tests and the reduced
// module's start-up.
#pragma once

#include <cstdint>

#include "platform/entry/entry.h"

// The log entry of a network stack that failed to start (both modules' start-up).
constexpr uint32_t kLogNetStackFailed = 0x3B01026E;

extern "C" {

void zjStartJr(int unused);
// Hands the lower floors the calls of the subsystems they take through registration (the
// syslog client's peers).
void zjRegisterPeers(void);

// Runs the kernel components of one phase (0: all of them); 0, or -1 when a step failed.
int startKernelComponents(int phase);

// ---- the start-up trace ----
// With the host setting "startup.trace" at 1, every step and table entry is printed as
// "zjStart: <kind> NN name" when it is called.
void zjTraceStep(const char* kind, int number, const char* name);

}  // extern "C"
