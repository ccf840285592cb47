// The three listings built from the command table: help ("?"), the current settings ("/")
// and the export, which is itself a configuration file of the language.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/access_list_keys.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/p9100_keys.h"
#include "config/keys/snmp_keys.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/zk/zk.h"
#include "telnet/server/ts_private.h"
#include "telnet/session/tt_listings.h"

namespace telnet {

namespace {

// Prints the command table to the telnet client as a help menu, as the current settings and as a
// configuration file. All three walk pell_command_line_table in order, drop rows that don't fit
// the card or the session's flags, and write through one Lister. Its print counts lines, pauses
// after every 23 and does nothing once state is set, so the row loops need only test state between
// rows. listRow makes the value lines for the settings listing and the menu pages. Settings are
// read through the TM session, while the identity lines come straight from the data model.
constexpr int kPageLines = 23;
constexpr int kStopped = 1, kEnded = 4;
constexpr uint32_t kKeyAcl = pellKeyAccessListEntries, kKeyAclCount = pellKeyAccessListIndex;
constexpr uint32_t kKeyRawPorts = p9100::pellKeyp9100RawPort, kKeyRawCount = p9100::pellKeyp9100RawPortIndex;
constexpr uint32_t kKeyTraps = cKeyTrapDestTableWithPml, kKeyDuid = cKeyTcpDuid;
constexpr uint32_t kKeySecurityReset = cKeyTcpSecurityReset, kKeyConfigServer = cKeyTcpConfigServer;
const char kRule40[] = "########################################";

// A heading belongs to the keyword of one table row and is printed just before that row. It has no
// test of its own: when a filter drops the row, its heading isn't printed either. Moving or
// renaming such a row means changing this table too.
struct Heading { const char* keyword; const char* text; };
const Heading kHeadings[] = {
    {"passwd", "GENERAL____________________________________"},
    {"host-name", "TCP/IP MAIN________________________________"},
    {"9100-printing", "TCP/IP PRINT OPTIONS_______________________"},
    {"addq", "TCP/IP LPD QUEUES__________________________"},
    {"raw-port", "TCP/IP RAW PRINT PORTS_____________________"},
    {"allow", "TCP/IP ACCESS CONTROL______________________"},
    {"syslog-config", "TCP/IP OTHER_______________________________"},
    {"last-config-ip", "TCP/IP DIAGNOSTICS_________________________"},
    {"snmp-config", "SNMP_______________________________________"},
    {"auth-trap", "SNMP TRAPS_________________________________"},
    {"ipx-config", "IPX/SPX____________________________________"},
    {"appletalk", "APPLETALK__________________________________"},
    {"dlc/llc-config", "DLC/LLC____________________________________"},
    {"panic-behavior", "OTHER______________________________________"},
    {"support-contact", "SUPPORT____________________________________"},
};

// The "port" row selects the printer port of the banner command; the listings leave it out.
bool isPortRow(const CliRow* row) { return std::strcmp(row->keyword, "port") == 0; }

// Gives nullptr for a row that opens no section, which the callers use as the test for whether to
// print a heading at all.
const char* headingOf(const CliRow* row) {
    for (const Heading& h : kHeadings)
        if (std::strcmp(h.keyword, row->keyword) == 0) return h.text;
    return nullptr;
}

}  // namespace

// Formats into a fixed buffer, sends it, then counts its newlines to decide on a pause. Text
// beyond 599 characters is cut. The return value is the state, so callers can hand it straight on.
int Lister::print(const char* format, ...) {
    // Once the user has stopped the listing or the session has ended, later calls print nothing.
    // This lets callers issue long runs of print calls without checking each one.
    if (state != 0) return state;
    char text[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // sdprintf takes at most 281 characters a call.
    for (size_t at = 0, n = std::strlen(text); at < n; at += 280) sdprintf("%.280s", text + at);
    // Tested after sending and before counting, so that a connection that has gone down ends the
    // listing instead of reaching the pause question.
    if (!g_conn.active) return state = kEnded;
    // The whole text is already out when its newlines are counted, so a pause comes after the text
    // even if the 23rd line ended in its middle. The loop stops at the first pause that isn't
    // answered with going on.
    for (const char* p = text; *p && state == 0; ++p)
        if (*p == '\n') state = incrementLine(&lines);
    const size_t n = std::strlen(text);
    // A lone newline counts as a blank line because callers print it after a finished line. The
    // settings listing uses the flag to avoid two blank lines in a row.
    const bool endsBlank = std::strcmp(text, "\n") == 0 || (n >= 2 && text[n - 1] == '\n' && text[n - 2] == '\n');
    printedSinceBlank = !endsBlank;
    return state;
}

// Adds one line and asks the user at each multiple of 23: a count going from 22 to 23 pauses, the
// next pause is at 46. A zero answer goes on, TS_END becomes 4 and any other answer becomes 1, the
// values Lister::state holds.
int incrementLine(int* lines) {
    if (++*lines % kPageLines != 0) return 0;
    const int r = return_to_continue();
    if (r == 0) return 0;
    return r == TS_END ? kEnded : kStopped;
}

// A row with key 0 has no object to look up, so only the package check decides about it. For other
// rows a negative object count means the row is left out; a count of zero still passes.
bool rowApplies(const CliRow* row) {
    // A row whose key this card does not make has nothing to show.
    return zkUtilTcpPackageKeyCheck(row) && (row->key == 0 || dmNumObjects(row->key) >= 0);
}

// Picks the rows that hold a setting with a name to show. Rows with another opcode, and set rows
// with a null or empty label, stay out of the settings listing, the export and the menu pages.
bool isSetRowWithLabel(const CliRow* row) {
    return row->opcode == CLI_OP_SET && row->label && row->label[0];
}

// Writes five name and value lines with sdprintf, not through a Lister, so a listing that uses it
// has to add the five lines to its own count. The format must take two ints, for width and
// precision, and then two strings.
void TcpTelnet::identityLines(const char* format) {
    char part[282] = "R????M", fw[64] = "??????", mfg[64] = "??????", mac[32] = "??????";
    // The placeholder is written again on a failed read, so that nothing the call may have left in
    // the buffer gets printed.
    if (dmGetString(cKeyBrPartNum, part, 16, 0) < 0) std::snprintf(part, sizeof part, "R????M");
    if (dmGetString(cKeyBrFwRev, fw, sizeof fw, 0) < 0) std::snprintf(fw, sizeof fw, "??????");
    if (dmGetString(cKeyBrMfgId, mfg, sizeof mfg, 0) < 0) std::snprintf(mfg, sizeof mfg, "??????");
    uint8_t m[6] = {};
    // The address is formatted only when the read succeeds; otherwise the question marks set above
    // stay.
    if (dmGetStruct(cKeyBrFactoryMac, m, sizeof m, 0) >= 0)
        std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    // Ticks become whole seconds. A clock rate of zero or less is replaced by 1 to keep the
    // division valid.
    const unsigned long up = tickGet() / (unsigned long)(sysClkRateGet() > 0 ? sysClkRateGet() : 1);
    char uptime[48];
    // Hours are not wrapped into days, minutes and seconds are: 3725 seconds print as 1:02:05 and
    // 90000 seconds as 25:00:00.
    std::snprintf(uptime, sizeof uptime, "%lu:%02lu:%02lu", up / 3600, (up / 60) % 60, up % 60);
    const char* pairs[5][2] = {{"ZK Tessalink", part}, {"Firmware Version", fw},
                               {"Manufacturing ID", mfg}, {"Hardware Address", mac},
                               {"System Up Time", uptime}};
    for (auto& p : pairs) sdprintf(format, 19, 19, p[0], p[1]);
}

// The value lines of one row as "/" and the menu pages show them; list keys print one line
// per entry. indent: the line's head.
int trapDestinations(tmSession_t session, TrapDestination* out) {
    uint8_t table[kTrapDestTableBytes] = {};
    // On a failed read the result is 0 and out is left untouched, so callers may look only at the
    // entries below the returned count. out must have room for kTrapDestTableRows entries.
    if (!tmReadOk(tmGetValue(session, kKeyTraps, table, sizeof table, 0, 0))) return 0;
    return trapDestTableList(table, out, kTrapDestTableRows);
}

// The trap, access list, raw port and DUID keys have layouts of their own; the other rows share
// the single-line path at the end. Loops over entries don't test the state, since print itself
// falls silent after a stop.
int listRow(Lister& out, tmSession_t session, const CliRow* row, const char* indent, int width) {
    char raw[282], text[282], tag[96];
    int lock = 0;
    if (row->key == kKeyTraps) {
        // The label line is printed even when the table is empty, so the user still sees that the
        // setting exists.
        out.print("%s%-*.*s:\n", indent, width, width, row->label);
        TrapDestination d[kTrapDestTableRows];
        const int n = trapDestinations(session, d);
        for (int i = 0; i < n; ++i) {
            char a[20], label[40];
            zkInet_ntop(vx::AF_INET, &d[i].address, a, sizeof a);
            std::snprintf(label, sizeof label, "%s[%d]", row->label, i + 1);
            out.print("%s%-*.*s: %s %s %u\n", indent, width, width, label, a, d[i].community,
                      unsigned(d[i].port));
        }
        return out.state;
    }
    if (row->key == kKeyAcl) {
        out.print("%s%-*.*s:\n", indent, width, width, row->label);
        uint32_t count = 0;
        tmGetValue(session, kKeyAclCount, &count, 4, 0, 0);
        // The stored count is capped at ten entries. It starts at 0, so a count read that leaves
        // it alone lists nothing.
        for (uint32_t i = 0; i < count && i < 10; ++i) {
            uint32_t e[2] = {};
            // Here e[0] is the address and e[1] the mask. A zero address ends the list, whatever
            // the count says.
            if (!tmReadOk(tmGetValue(session, kKeyAcl, e, 8, i, 1)) || e[0] == 0) break;
            char a[20], m[20], label[40];
            zkInet_ntop(vx::AF_INET, &e[0], a, sizeof a);
            zkInet_ntop(vx::AF_INET, &e[1], m, sizeof m);
            std::snprintf(label, sizeof label, "%s[%u]", row->label, i + 1);
            // An all-ones mask matches a single host and is left out; other masks are printed
            // after the address.
            if (e[1] == 0xffffffffu) out.print("%s%-*.*s: %s\n", indent, width, width, label, a);
            else out.print("%s%-*.*s: %s %s\n", indent, width, width, label, a, m);
        }
        return out.state;
    }
    if (row->key == kKeyRawPorts) {
        out.print("%s%-*.*s:\n", indent, width, width, row->label);
        uint32_t count = 0;
        tmGetValue(session, kKeyRawCount, &count, 4, 0, 0);
        for (uint32_t i = 0; i < count && i < 2; ++i) {
            uint32_t port = 0;
            // Unlike the access list, an empty slot is skipped and doesn't end the loop. If only
            // the second port is set, it is still shown with index 2.
            if (!tmReadOk(tmGetValue(session, kKeyRawPorts, &port, 4, i, 1)) || port == 0) continue;
            char label[40];
            std::snprintf(label, sizeof label, "%s[%u]", row->label, i + 1);
            out.print("%s%-*.*s: %u\n", indent, width, width, label, port);
        }
        return out.state;
    }
    if (row->key == kKeyDuid) {
        uint8_t record[136] = {};
        std::string hex;
        // The first byte gives the length: record[0] - 5 bytes are shown, starting at record[6].
        // With record[0] = 15 that is ten bytes, record[6] to record[15], or 20 hex digits. The
        // second loop test keeps the index inside the 136-byte record when the length byte is
        // larger than it can hold.
        if (tmReadOk(tmGetValue(session, kKeyDuid, record, sizeof record, 0, 0)) && record[0] > 5) {
            for (int i = 0; i < record[0] - 5 && 6 + i < int(sizeof record); ++i) {
                char b[3];
                std::snprintf(b, sizeof b, "%02X", record[6 + i]);
                hex += b;
            }
        }
        return out.print("%s%-*s: %s\n", indent, width, row->label, hex.empty() ? "Not Specified" : hex.c_str());
    }
    if (!zkUtilGetStrValue(session, row->key, raw, sizeof raw, 0, &lock)) {
        kkprintf("tcpTelnetDisplay(): getStrValue(%x)=%d\n", unsigned(row->key), -1);
        std::snprintf(text, sizeof text, "???");
    } else {
        friendlyValue(row, raw, text, sizeof text);
    }
    std::memset(raw, 0, sizeof raw);
    char line[400];
    // The line is built before the read-only tag because tcpTelnetRoMsg is given its length.
    std::snprintf(line, sizeof line, "%s%-*.*s: %s", indent, width, width, row->label, text);
    tcpTelnetRoMsg(lock, row, "(Read-Only)", int(std::strlen(line)), tag, sizeof tag);
    return out.print("%s%s\n", line, tag);
}

int TcpTelnet::tcpTelnetHelp() {
    Lister out;
    out.print("\n");
    out.print("   %s\n", "Help Menu");
    out.print("\n");
    out.print("      %s\n", "Type one \"Command\" followed by one of its valid \"Values\".");
    out.print("\n");
    out.print("   %s\n", "   Command:          Values:");
    out.print("   %s\n", "   ---------------   --------------------------");
    out.print("\n");
    // The table ends at a row with a null keyword. Testing out.state here also stops the walk as
    // soon as the user quits at a pause.
    for (const CliRow* row = pell_command_line_table; row->keyword && out.state == 0; ++row) {
        if (!rowApplies(row) || !row->help || !row->help[0]) continue;
        // Help lists only what can be typed here: the row must accept telnet as a source and must
        // not be marked read-only.
        if (!(row->access & CLI_SRC_TELNET) || (row->package & CLI_PKG_READONLY)) continue;
        if (!admin && (row->package & CLI_PKG_NOADMIN)) continue;
        if (row->advanced && !advanced) continue;
        // With more than one port the help does list this row, unlike the settings listing and the
        // export.
        if (isPortRow(row) && ports <= 1) continue;
        if (const char* h = headingOf(row)) out.print("   %s\n", h);
        out.print("      %-*.*s %s\n", 17, 17, row->keyword, row->help);
    }
    out.print("\n");
    out.print("      %s\n", "___________________________________________");
    out.print("\n");
    out.print("      %s\n", "Examples:");
    static const char* const kAdminExamples[] = {
        "   ip: 15.29.44.99 <ENTER>    [sets IP address to 15.29.44.99]",
        "   idle-timeout: 65 <ENTER>   [sets timeout to 65 seconds]",
        "   allow: <ENTER>             [deletes allow table, selects first element]",
        "   allow: 15.29.44.29 <ENTER> [set allow[1] with IP, default mask]",
        "   allow: 15.29.40 255.255.248.0 <ENTER> [set allow[2] with subnet mask]",
        "   cold-reset <ENTER>         [set TCP factory defaults]",
        "   passwd: q58kt q58kt        [set admin password]"};
    static const char* const kExamples[] = {
        "   port: 1 <ENTER>            [selects port 1 for banner command]",
        "   banner: 1 <ENTER>          [enables banner page]", "   exit <ENTER>               [exit]"};
    if (admin)
        for (const char* e : kAdminExamples) out.print("      %s\n", e);
    for (const char* e : kExamples) out.print("      %s\n", e);
    out.print("\n");
    out.print("   %s\n", "(Read-Only) values may have been automatically set by BOOTP, DHCP or RARP.");
    out.print("   %s\n", "To unlock these, type \"ip-config manual\" to switch to manual configuration.");
    out.print("\n");
    out.print("%s\n", kTtHelpLine);
    return out.state;
}

int TcpTelnet::tcpTelnetDisplay() {
    Lister out;
    out.print("\n");
    out.print("%s\n", "   ===Tessalink Telnet Configuration===");
    identityLines("   %-*.*s: %s\n");
    // Accounts for the identity lines. Adding in bulk never pauses, which is fine this early: the
    // count goes from 2 to 7, well below 23.
    out.lines += 5;
    out.print("\n");
    for (const CliRow* row = pell_command_line_table; row->keyword && out.state == 0; ++row) {
        if (!isSetRowWithLabel(row) || !rowApplies(row)) continue;
        // A row flagged CLI_PKG_NOADMIN is visible to everybody, even if it is advanced. Other
        // rows need the admin flag, telnet access and, when advanced, the advanced mode.
        const bool visible = ((row->access & CLI_SRC_TELNET) && (advanced || !row->advanced) && admin) ||
                             (row->package & CLI_PKG_NOADMIN);
        if (!visible || row->key == kKeySecurityReset || isPortRow(row)) continue;
        if (const char* h = headingOf(row)) {
            // The heading brings its own blank line in front. A row that starts a group gets one
            // only if the last print didn't already end in a blank line.
            out.print("\n   %s\n", h);
        } else if ((row->package & CLI_PKG_GROUP) && out.printedSinceBlank) {
            out.print("\n");
        }
        listRow(out, session, row, "      ", 19);
    }
    return out.state;
}

// Writes the settings in command syntax, so the output can be edited and sent back. Anything that
// must not run on the way back in starts with "# ", including headings and values that can't be
// set now.
int TcpTelnet::tcpTelnetAutoConfig() {
    Lister out;
    out.print("\n");
    out.print("# Username\n");
    out.print("# Password\n");
    out.print("# \n");
    out.print("# %s\n", kRule40);
    identityLines("# %-*.*s %s\n");
    out.lines += 5;
    out.print("# %s\n", kRule40);
    out.print("#   %s\n", "Edit this file then send to a compatible");
    out.print("#   %s\n", "ZK Tessalink product via TELNET or");
    out.print("#   %s\n", "BOOTP/TFTP to configure its parameters.");
    out.print("# \n");
    out.print("#   %s\n", "Comments have a \"# \" in columns 1 and 2");
    out.print("#   %s\n", "1 = enable, 0 = disable");
    out.print("# %s\n", kRule40);
    // The command goes ahead of the table rows so that the session reading the file has the
    // advanced set on before it meets the advanced rows.
    if (advanced) {
        out.print("# \n");
        out.print("# Enable \"advanced\" command set\n");
        out.print("advanced\n");
        out.print("# \n");
    }
    for (const CliRow* row = pell_command_line_table; row->keyword && out.state == 0; ++row) {
        if (!isSetRowWithLabel(row) || !rowApplies(row)) continue;
        if (row->advanced && !advanced) continue;
        if (isPortRow(row)) continue;
        if (const char* h = headingOf(row)) {
            // The row with "addq" prints no heading here, and the one with "lcb" gets a heading
            // that kHeadings doesn't give it.
            if (std::strcmp(row->keyword, "addq") != 0) out.print("#     %s\n", h);
        } else if (std::strcmp(row->keyword, "lcb") == 0) {
            out.print("#     %s\n", "OTHER______________________________________");
        }
        char raw[282] = {}, text[282];
        int lock = 0;
        // Worked out before the value is read, so lock is passed as 0. The list rows use this
        // result alone; single values also consider the lock that their read returns.
        const bool ro = zkUtilTcpReadOnly(0, row, CLI_SRC_TELNET, admin) != 0;
        const char* c = ro ? "# " : "";
        if (isSecretKey(row->key)) {
            // Secrets are never exported: the line says only whether one is set.
            zkUtilGetStrValue(session, row->key, raw, sizeof raw, 0, &lock);
            // The line is a comment whatever the access, since otherwise the word "Specified"
            // would be read back as the new secret.
            out.print("# %-*.*s %s\n", 17, 17, row->keyword, raw[0] ? "Specified" : "Not Specified");
            std::memset(raw, 0, sizeof raw);
            continue;
        }
        if (row->key == kKeyAcl) {
            // The bare keyword comes first because it empties the table, as the help examples say.
            // The entries after it then replace the receiver's list and are not added to it.
            out.print("%s%s\n", c, row->keyword);
            uint32_t count = 0;
            tmGetValue(session, kKeyAclCount, &count, 4, 0, 0);
            for (uint32_t i = 0; i < count && i < 10; ++i) {
                uint32_t e[2] = {};
                if (!tmReadOk(tmGetValue(session, kKeyAcl, e, 8, i, 1)) || e[0] == 0) break;
                char a[20], m[20];
                zkInet_ntop(vx::AF_INET, &e[0], a, sizeof a);
                zkInet_ntop(vx::AF_INET, &e[1], m, sizeof m);
                if (e[1] == 0xffffffffu) out.print("%s%-*.*s %s\n", c, 17, 17, row->keyword, a);
                else out.print("%s%-*.*s %s %s\n", c, 17, 17, row->keyword, a, m);
            }
            continue;
        }
        if (row->key == kKeyRawPorts) {
            // Laid out like the access list: the bare keyword, then one line for each port that is
            // set.
            out.print("%s%s\n", c, row->keyword);
            uint32_t count = 0;
            tmGetValue(session, kKeyRawCount, &count, 4, 0, 0);
            for (uint32_t i = 0; i < count && i < 2; ++i) {
                uint32_t port = 0;
                if (tmReadOk(tmGetValue(session, kKeyRawPorts, &port, 4, i, 1)) && port)
                    out.print("%s%-*.*s %u\n", c, 17, 17, row->keyword, port);
            }
            continue;
        }
        if (row->key == kKeyConfigServer) continue;   // shown only after BOOTP, RARP or DHCP
        if (row->key == kKeyTraps || row->key == 0x9001103au || row->key == 0x9001103cu) {
            out.print("%s%-*.*s %s\n", c, 17, 17, row->keyword, "???");
            continue;
        }
        if (!zkUtilGetStrValue(session, row->key, raw, sizeof raw, 0, &lock))
            std::snprintf(raw, sizeof raw, "???");
        std::snprintf(text, sizeof text, "%s", raw);
        // Raw values are written here, not the friendly text of the settings listing, because the
        // line has to be readable as a command. A value locked by its source is commented out even
        // if the row itself is writable.
        out.print("%s%-*.*s %s\n", (ro || lock == 1) ? "# " : "", 17, 17, row->keyword, text);
    }
    out.print("# \n");
    // The closing save and its answer are printed as comments, so sending the file unedited
    // doesn't run them.
    out.print("# save\n");
    out.print("# Y\n");
    return out.state;
}

}  // namespace telnet
