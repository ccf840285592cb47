// Alarm timers, the background poller and two small text helpers.
#pragma once

#include <cstdint>

extern "C" {

// ---- text helpers ----
// Seconds as "1y2d3h4m5s" (zero parts left out, 0 gives an empty text, 0xFFFFFFFF gives
// "infinite"); the buffer, or null when it is missing or the text does not fit.
char* timetostr(uint32_t seconds, char* buffer, int size);
// 1 when the n strings still fit after text in a buffer of size bytes, terminator included.
int strcmplen(const char* text, int size, int n, ...);

}  // extern "C"
