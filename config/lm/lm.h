// The logging manager: log records, their filters and the fatal-error path.
#pragma once

#include <cstdint>

extern "C" {

// Log types.
enum { LM_ENTRY = 1, LM_EXIT = 2, LM_INFO = 4, LM_ERROR = 8, LM_FATAL = 0x10, LM_MODTEST = 0x1000 };

// Start-up entries: called once, in the order of the start-up sequence.
int lmInit(void);
int lmInit2(void);
int lmShutdown(void);
int lmcLog(uint32_t type, uint32_t code, const char* file, int line, uint32_t module,
           uint32_t subCode, uint32_t cause, const char* format, ...);

}  // extern "C"
