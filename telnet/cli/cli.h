// The configuration line language: the command table, the parser that maps a line to a row and
// its value words, the row checks and the executor that stages a parsed line in a transaction
// session. Used by the telnet command loop and the TFTP configuration-file reader.
// Included by the subsystems (floor 5) and their tests.
#pragma once

#include <cstdint>
#include <string>

#include "config/tm/tm_types.h"

extern "C" {

// One row of the command table.
typedef struct CliRow {
    const char* keyword;   // null ends the table
    uint32_t opcode;
    uint32_t key;          // the key a set command writes; 0 for commands
    uint32_t advanced;     // 1: only while the advanced command set is on
    const char* label;
    const char* help;
    uint32_t preset;       // stored when the keyword comes without a value
    uint32_t package;      // CLI_PKG_* bits
    uint32_t access;       // CLI_SRC_* bits (and 0x40)
    uint32_t values;
    const char* example;
    uint32_t section;      // telnet menu page, 14: none
} CliRow;

enum {
    CLI_OP_HELP = 103, CLI_OP_EXIT = 153, CLI_OP_MENU = 157, CLI_OP_QUIT = 158,
    CLI_OP_SET = 159, CLI_OP_LIST = 160, CLI_OP_EXPORT = 161, CLI_OP_COMMENT = 163,
    CLI_OP_INVALID = 164, CLI_OP_ADVANCED = 165, CLI_OP_GENERAL = 166, CLI_OP_SAVE = 167,
    CLI_OP_END = 255,
};

// Where a line comes from; the same bits mark where a row may be set.
enum { CLI_SRC_TELNET = 0x10, CLI_SRC_TFTP = 0x20 };

enum : uint32_t {
    CLI_PKG_GROUP = 0x1, CLI_PKG_READONLY = 0x2, CLI_PKG_NOADMIN = 0x4, CLI_PKG_PRINT = 0x8,
    CLI_PKG_EX = 0x10, CLI_PKG_FP4 = 0x20, CLI_PKG_MFP = 0x40, CLI_PKG_USB = 0x80,
    CLI_PKG_SESSION = 0x100, CLI_PKG_LCB = 0x200, CLI_PKG_NW_QSERVER = 0x400,
    CLI_PKG_NW_RPRINTER = 0x800, CLI_PKG_NW_DIRECT = 0x1000, CLI_PKG_LPD = 0x2000,
    CLI_PKG_9100 = 0x4000, CLI_PKG_IPP = 0x8000, CLI_PKG_SMTP = 0x10000, CLI_PKG_FTP = 0x20000,
    CLI_PKG_FP8 = 0x40000, CLI_PKG_FP2 = 0x80000, CLI_PKG_NEVER = 0x100000,
    CLI_PKG_NOT_WLAN = 0x400000,
};

// Results of the executor beside 0 and the platform's invalid value 0x8000000b.
enum {
    CLI_E_NOT_AVAILABLE = -51, CLI_E_READ_ONLY = -52, CLI_E_MISSING = -53, CLI_E_LIST_FULL = -54,
    CLI_E_TRAPS_FULL = -55, CLI_E_COUNT_UNREADABLE = -56, CLI_E_INVALID_PARAMETER = -50,
};
#define CLI_E_INVALID_VALUE ((int)0x8000000bu)
#define CLI_E_TELNET_READ_ONLY ((int)0xa000000cu)

#define CLI_MAX_WORDS 5

extern const CliRow pell_command_line_table[];
// Rows in the table, the end row included.
int cliTableRows(void);

// Words of a line, separated by runs of blanks, tabs and colons (each colon is dropped); all
// are counted, the first five stored; *afterFirst is the offset just behind the first word and
// its one separator. The text is cut in place.
int zkUtil_get_words(char* text, char** words, int maxWords, int* afterFirst);

// Maps a line to a row: 163 nothing to do, 164 invalid, -51 unknown keyword from a TFTP file,
// or the row's opcode. work is a copy of line that is split into words (at least as large as
// line); *row is the first table row when nothing matches.
int zkUtilTcpLineInterfaceParse(const char* line, char* work, const CliRow** row, char** words,
                                int* count, int source);

// What the product offers, for the package check.
typedef struct CliProduct {
    int prints, multifunction, externalBox, usb, wlan;
    int frontPanel2, frontPanel4, frontPanel8;
    int nwQueueServer, nwRprinter, nwDirect;
    int pkgLpd, pkg9100, pkgIpp, pkgFtp, pkgSmtp;
    int ipx, tcpip, appletalk, dlc;
} CliProduct;
// The running card's facts (the protocol switches are read at each call).
CliProduct cliProductFacts(void);
// Tests replace the facts; null goes back to the card's.
void cliSetProductFacts(const CliProduct* facts);

int zkUtilTcpPackageKeyCheck(const CliRow* row);
int zkUtilTcpReadOnly(int lockStatus, const CliRow* row, int source, int admin);
// The IPv4 address of the socket's peer (network order), 0 when it cannot be read.
uint32_t zkUtilTcpClientIpAddress(int socket);

// Stages a parsed line in the session. output: where telnet prints its error lines, null for a
// TFTP file. Returns 0 or a negative code (CLI_E_*, or a staging routine's).
int zkUtilTcpLineInterfaceSet(void* output, tmSession_t session, const CliRow* row, char** words,
                              int count, int source, int admin, void* traps);

// "trap-dest": stages the trap destination table; 0 or a negative code (CLI_E_TRAPS_FULL when
// no row is free).
int cliTrapDestination(tmSession_t session, char** words, int count);

// Where the executor prints (telnet sets it; without it nothing is printed).
typedef void (*CliPrintFn)(void* output, const char* text);
void cliSetPrinter(CliPrintFn print);

// Marks of the telnet session that the executor sets.
extern int cliSecurityChanged;
extern int cliBonjourNameFromTelnet;
extern int cliBonjourServicesFromTelnet;
extern int cliInMenus;

}  // extern "C"

namespace tcpmgr { struct TftpReport; }
// Runs one line of a TFTP configuration file in the session and reports what the file got
// wrong: the runner that the start-up hands to ipconfig's configuration-file reader.
void cliRunTftpLine(tmSession_t session, int number, const std::string& line, bool dropped,
                    tcpmgr::TftpReport& report);
