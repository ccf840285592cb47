// The trap destination table (cKeyTrapDestTableWithPml) as the line interface edits it: the
// IPv4 destinations of the card's own traps, read from and put into a copy of the table, so
// that the caller stages the copy in its transaction session.
// Included by telnet/; the floors below never include it.
#pragma once

#include <cstdint>

constexpr uint32_t kTrapDestTableBytes = 3 * 420;
constexpr int kTrapDestTableRows = 3;

struct TrapDestination {
    uint32_t address;     // IPv4, network order
    char community[33];
    uint16_t port;
};

// The IPv4 rows in use, in row order; how many were written to out.
int trapDestTableList(const uint8_t* table, TrapDestination* out, int room);
// The destination gets the card's own traps: its row (same address) takes the community and
// port, or the first free row is made a registered row for it. 0, or -1 when no row is free.
int trapDestTablePut(uint8_t* table, const TrapDestination& destination);
// No IPv4 destination gets the card's own traps any more; rows left without a registration
// are freed (a manager's PML trap registrations stay).
void trapDestTableClearOwn(uint8_t* table);
// Rows in use (the count that cKeyTrapDestNum keeps).
int trapDestTableUsed(const uint8_t* table);
