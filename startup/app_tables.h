// The application tables of the start-up (private to the start-up).
#pragma once

struct ZjAppEntry {
    int (*fn)(void);
    const char* name;
};

// Both end with a null entry.
extern const ZjAppEntry zjInitializeAppTable[];
extern const ZjAppEntry zjActivateAppTable[];

// Calls each entry in order, up to the first null one.
void zjRunAppTable(const ZjAppEntry* table, const char* kind);

// One step of zjStart: its number and name in the trace ("zjStart: step NN name") and what it
// runs. A number may stand on several rows: one step of several calls.
struct ZjStartStep {
    int number;
    const char* name;
    void (*run)(void);
};
// The full module's steps, in their order, ending with a null row.
extern const ZjStartStep zjStartSteps[];
// Traces and runs each step, up to the null row.
void zjRunStartSteps(const ZjStartStep* steps);
