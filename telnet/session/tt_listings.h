// The printer of the listings: counts lines and pauses every 23.
// Private to telnet/.
#pragma once

#include "snmp/traps/trap_table.h"
#include "telnet/session/tt_session.h"

namespace telnet {

struct Lister {
    int lines = 0;
    int state = 0;                 // 0 going on, 1 stopped by the user, 4 the session ended
    bool printedSinceBlank = false;
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

bool rowApplies(const CliRow* row);
bool isSetRowWithLabel(const CliRow* row);
// The value lines of one row ("/" and the menu pages).
// The trap destinations as the session sees them (staged or stored); how many.
int trapDestinations(tmSession_t session, TrapDestination* out);
int listRow(Lister& out, tmSession_t session, const CliRow* row, const char* indent, int width);

}  // namespace telnet
