// The telnet session: the login, the command loop, the listings of the command table and the
// menus. One session at a time, so its state is class-wide.
// Private to telnet/.
#pragma once

#include <cstdint>

#include "config/tm/tm.h"
#include "telnet/cli/cli.h"

namespace telnet {

// Configurator codes of the telnet sessions.
enum : uint32_t { TT_NONE = 1, TT_READ_ONLY = 0x204, TT_READ_WRITE = 0x202 };

struct TcpTelnet {
    static int admin;          // set by the login
    static int advanced;       // the "advanced" command set
    static int changed;        // a set succeeded since the session began
    static int netwareName;    // the NetWare name was set
    static uint32_t code;      // the transaction session's configurator code
    static tmSession_t session;
    static uint32_t connections, errors;
    static int ports;          // printer ports

    // Switches the transaction session to the wanted code; null (and the message) when
    // another configurator holds the writing session.
    static tmSession_t tcpTelnetReplaceTMSession(uint32_t wanted);
    static int tcpTelnetProcess();
    static int tcpTelnetHelp();
    static int tcpTelnetDisplay();
    static int tcpTelnetAutoConfig();
    static int tcpTelnetSave();
    // Executes one parsed set line (the command loop and the menu editor): the executor's result.
    static int executeLine(const CliRow* row, char** words, int count);
    // Runs a line of the language as the menu editor builds it.
    static int executeText(const char* line);
    // Page listing (edit 0) or editor (edit 1) of one menu section: 0, or a read result.
    static int tcpTelnetDisplay(int section, int edit);
    // Clears the marks at the end of a session.
    static void clearMarks();
    // Prints the five identity lines ("   %-*.*s: %s\n").
    static void identityLines(const char* format);
};

// The help line after most error lines.
extern const char* const kTtHelpLine;

// ---- value text ----
// Renders the row's value at index as its raw text; *lock is 1 when a configurator of higher
// precedence set it. false when it cannot be read.
bool zkUtilGetStrValue(tmSession_t session, uint32_t key, char* text, int size, uint32_t index,
                       int* lock);
// The friendly form of the "/" listing and the menu pages (secrets never show).
void friendlyValue(const CliRow* row, const char* raw, char* text, int size);
// 1 for the keys whose values are secrets: shown as "Specified" or "Not Specified" only.
bool isSecretKey(uint32_t key);
// The read-only tag of a row at a column ("" when writable).
const char* tcpTelnetRoMsg(int lock, const CliRow* row, const char* text, int column, char* out,
                           int size);

// ---- listings ----
// Counts a printed line; every 23 lines asks to continue: 0 go on, 1 stopped, 4 ended.
int incrementLine(int* lines);

// The menus: 4 when the session is to end, 2 when the user went back to the command line.
int RunMainMenu();

}  // namespace telnet
