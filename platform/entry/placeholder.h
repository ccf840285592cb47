// Placeholders of functions that later subsystems will provide. Included by every placeholder
// file, of any floor, and by the start-up that reports them.
#pragma once

extern "C" {

// A placeholder records its name the first time it runs; the end of start-up counts them.
void zjPlaceholderRan(const char* name);
int zjPlaceholderCount(void);
const char* zjPlaceholderName(int index);
// The start's one line: how many placeholders ran (the console's "placeholders" names them).
void zjPlaceholderSummary(void);
// The count line, then one line for each placeholder that ran.
void zjPlaceholderReport(void);

}  // extern "C"

// A placeholder is weak, so that the real definition wins wherever both are linked.
#define ZJ_PLACEHOLDER __attribute__((weak))
#define ZJ_PLACEHOLDER_DATA __attribute__((weak))
#define ZJ_PLACEHOLDER_RAN(name) zjPlaceholderRan(#name)
