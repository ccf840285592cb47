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
