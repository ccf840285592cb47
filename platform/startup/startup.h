// The firmware's start-up sequence.
#pragma once

#include <cstdint>

extern "C" {

// Spawns the start-up task "zjstrt", whose body is zjStart.
void zjStartup(void);
void zjStart(int unused);
void zjStartJr(int unused);

// Runs the kernel components of one phase (0: all of them); 0, or -1 when a step failed.
int startKernelComponents(int phase);
// Block the caller until the printer link is past its wait (the key reads other than 2), or
// until the IPv4 configuration is complete (the key reads non-zero).
void waitBPInit(void);
void waitIPConfig(void);

int sysGetStartType(void);   // always a cold start
int sysBspInit(int unused);

enum { SYS_COLD_START = 1 };
enum : uint32_t {
    cKeyBpState = 0x080B0003,
    cKeyDmReset = 0x08330001,
    pellKeyTcpConfigTCPIPState = 0x08011024,
    cKeyBrInitComplete = 0x08090031,
};

// ---- the start-up trace ----
// With the host setting "startup.trace" at 1, every step and table entry is printed as
// "zjStart: <kind> NN name" when it is called.
void zjTraceStep(const char* kind, int number, const char* name);

// ---- placeholders of functions that later subsystems will provide ----
// A placeholder records its name the first time it runs; the end of start-up prints them.
void zjPlaceholderRan(const char* name);
int zjPlaceholderCount(void);
const char* zjPlaceholderName(int index);
void zjPlaceholderReport(void);

}  // extern "C"

// A placeholder is weak, so that the real definition wins wherever both are linked.
#define ZJ_PLACEHOLDER __attribute__((weak))
#define ZJ_PLACEHOLDER_DATA __attribute__((weak))
#define ZJ_PLACEHOLDER_RAN(name) zjPlaceholderRan(#name)
