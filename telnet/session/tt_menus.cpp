// The menu system of the telnet session: the main, TCP/IP and SNMP menus, the pages of the
// command table's sections and their field editor, which turns each edited field into a line
// of the configuration language run by the same executor as typed commands.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "config/keys/access_list_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/mdns_keys.h"
#include "config/keys/p9100_keys.h"
#include "config/keys/pm_keys.h"
#include "config/keys/snmp_keys.h"
#include "services/zk/zk.h"
#include "telnet/server/ts_private.h"
#include "telnet/session/tt_listings.h"

namespace telnet {

namespace {

// Runs the numbered menus of the telnet session and the editors behind them. RunMainMenu leads to
// submenus and pages; RunMenu lists a page through tcpTelnetDisplay, makes the session writable
// and calls it again with edit set. Each row then goes to editRow or a table editor, which builds
// a command line for executeText. Changes stay in TcpTelnet::session, shared by all levels, until
// exitMenu saves or aborts them. kEnded is passed up from level to level to close the menus, while
// 0 means going back one level.
constexpr int kEnded = 4, kToPrompt = 2;
constexpr uint32_t kKeyIp = pellKeyTcpConfigIP, kKeyMask = cKeyTcpSubnetMask, kKeyFirewall = pm::kKeyPolicyState,
                   kKeyMethod = cKeyTcpMethod, kKeyBonjour = pellKeyMDNSCtrl, kKeyMulticast = cKeyTcpIpv4Multicast,
                   kKeySnmpEnable = cKeySNMPEnableDisable,
                   kKeyAcl = pellKeyAccessListEntries, kKeyAclCount = pellKeyAccessListIndex,
                   kKeyRawPorts = p9100::pellKeyp9100RawPort, kKeyRawCount = p9100::pellKeyp9100RawPortIndex,
                   kKeyTrapCount = cKeyTrapDestNum;
const char kRule[] = "  -----------------------------------------";

// Ties a page to the rows of the command table with the same section number. lines is the height
// used to pad the screen, not a limit on what is listed.
struct Page { int section; const char* title; int lines; };
// The menus recognise some pages by address, such as &kTcpDiag and &kSnmpMain, so pass pointers to
// these objects and not to copies.
const Page kGeneral{0, "              GENERAL SETTINGS            ", 3};
const Page kIpx{3, "              IPX/SPX SETTINGS             ", 13};
const Page kAppletalk{4, "             APPLETALK SETTINGS                   ", 8};
const Page kDlc{5, "              DLC/LLC SETTINGS             ", 1};
const Page kOther{13, "               OTHER SETTINGS      ", 11};
const Page kSupport{12, "              SUPPORT SETTINGS             ", 6};
const Page kTcpMain{6, "            TCP/IP - MAIN SETTINGS         ", 13};
const Page kTcpPrint{7, "            TCP/IP - PRINT OPTIONS       ", 10};
const Page kTcpRaw{8, "           TCP/IP - RAW PRINT PORTS        ", 7};
const Page kTcpAccess{9, "           TCP/IP - ACCESS CONTROL    ", 10};
const Page kTcpOther{10, "               TCP/IP - OTHER               ", 8};
const Page kTcpDiag{11, "            TCP/IP - DIAGNOSTICS          ", 11};
const Page kSnmpMain{1, "            SNMP - MAIN SETTINGS      ", 2};
const Page kSnmpTraps{2, "               SNMP - TRAPS               ", 12};

// Ends with nullptr, because RunSnmpMenu walks it to the end and counts its entries for the
// padding.
const char* const PellSnmpMenu[] = {"                    SNMP MENU",
                                    "  ----------------------------------------------",
                                    "  1. SNMP - Main Settings", "  2. SNMP - Traps",
                                    "  0. Return to Main Menu", nullptr};

// Reads the data model directly, not the session, so a change still waiting in the session isn't
// seen here.
bool on(uint32_t key) { return dmGetUint32D(key, 0, 0) != 0; }
// Also bypasses the session; the editors use staged() when they need the count including pending
// changes.
uint32_t count(uint32_t key) { return dmGetUint32D(key, 0, 0); }

void DisplayHeader() {
    sdprintf("\n");
    sdprintf("%s\n", "   ===Tessalink Telnet Configuration===");
    TcpTelnet::identityLines("   %-*.*s: %s\n");
    sdprintf("\n\n\n");
}

// The shorter head for pages: it shows only the part number, which leaves more of the screen to
// the settings.
void DisplaySubHeader() {
    char part[32] = "R????M";
    if (dmGetString(0x18090016u, part, 16, 0) < 0) std::snprintf(part, sizeof part, "R????M");
    sdprintf("%s\n", "   ===Tessalink Telnet Configuration===");
    sdprintf("   %-*.*s: %s\n", 19, 19, "ZK Tessalink", part);
    sdprintf("\n\n\n");
}

// Pads a page to 16 lines so that the question below it stays at the same height: a page of 3
// lines gets 13 newlines, one of 16 or more gets none.
void screenAlign(int n) {
    for (int i = n; i < 16; ++i) sdprintf("\n");
}
// The same for the menus, padding to 12. The full header above them is taller than the one on the
// pages.
void screenAlign1(int n) {
    for (int i = n; i < 12; ++i) sdprintf("\n");
}

// A read of a menu choice: the text, or a read result.
int readChoice(char* answer, int size) {
    sdprintf("%s", "  Enter Selection => ");
    return readline(answer, size, 0, TS_COMMAND);
}

// Pages holding a list grow with it, so their height is computed from the entry count plus fixed
// lines. Two access list entries give 7, and screenAlign then adds 9 newlines.
int lineCount(const Page& p) {
    if (p.section == kTcpAccess.section) return int(count(kKeyAclCount)) + 5;
    if (p.section == kTcpRaw.section) return int(count(kKeyRawCount)) + 5;
    if (p.section == kSnmpTraps.section) return int(count(kKeyTrapCount)) + 7;
    return p.lines;
}

int exitMenu();

// RunMenu: one page, listed; then edited while the user wants to change settings.
int RunMenu(const Page& p) {
    DisplaySubHeader();
    sdprintf("\n%s", p.title);
    sdprintf("\n%s\n", kRule);
    int r = TcpTelnet::tcpTelnetDisplay(p.section, 0);
    if (r == kEnded) return r;
    screenAlign(lineCount(p));
    sdprintf("%s", "  Change Settings ?");
    int a = answer_y_n();
    while (a == TS_YN_YES) {
        DisplaySubHeader();
        sdprintf("\n%s", p.title);
        sdprintf("\n%s\n", kRule);
        sdprintf("%s\n\n", "  Use the BACKSPACE key to edit. Press ENTER when correct.\n  Press ESCAPE to get out of Editing Mode.");
        // Editing needs a read-write session, and it must be in place before the edit pass, whose
        // fields read and write through TcpTelnet::session. If it can't be had, the menus end.
        if (!TcpTelnet::tcpTelnetReplaceTMSession(TT_READ_WRITE)) return kEnded;
        r = TcpTelnet::tcpTelnetDisplay(p.section, 1);
        if (r == kEnded) return r;
        // Listed again after editing, so the user sees the values as the session now holds them
        // before deciding to go on.
        TcpTelnet::tcpTelnetDisplay(p.section, 0);
        screenAlign(lineCount(p));
        sdprintf("%s", "  Change Settings ?");
        a = answer_y_n();
    }
    return a == TS_END ? kEnded : 0;
}

// This page is only viewed. Answering no lists it again with fresh values; yes, which is the
// default, ESCAPE and CTRL-C go back to the menu.
int RunDiagnosticsMenu(const Page& p) {
    for (;;) {
        DisplaySubHeader();
        sdprintf("\n%s", p.title);
        sdprintf("\n%s\n", kRule);
        if (TcpTelnet::tcpTelnetDisplay(p.section, 0) == kEnded) return kEnded;
        screenAlign(p.lines);
        sdprintf("%s", " Would you like to exit from this Menu ?");
        const int a = answer_y_n_w_default(TS_YN_YES);
        if (a == TS_END) return kEnded;
        if (a == TS_YN_YES || a == TS_ESCAPE || a == TS_CTRL_C) return 0;
    }
}

int RunTcpMenu() {
    for (;;) {
        DisplayHeader();
        sdprintf("\n                TCP/IP MENU");
        sdprintf("\n  ----------------------------------------");
        // The choices are numbered by their position in this vector, so the numbers depend on the
        // product. On one that doesn't print, access control is choice 2 and diagnostics 4; with
        // all pages they are 4 and 6.
        std::vector<const Page*> items{&kTcpMain};
        const CliProduct facts = cliProductFacts();
        if (facts.prints) items.push_back(&kTcpPrint);
        if (facts.prints && facts.pkg9100) items.push_back(&kTcpRaw);
        items.push_back(&kTcpAccess);
        items.push_back(&kTcpOther);
        items.push_back(&kTcpDiag);
        static const struct { const Page* page; const char* text; } kTexts[] = {
            {&kTcpMain, "TCP/IP - Main Settings"}, {&kTcpPrint, "TCP/IP - Print Options"},
            {&kTcpRaw, "TCP/IP - Raw Print Ports"}, {&kTcpAccess, "TCP/IP - Access Control"},
            {&kTcpOther, "TCP/IP - Other Settings"}, {&kTcpDiag, "TCP/IP - Diagnostics"}};
        // The text is looked up by page address, so a page added to items also needs an entry in
        // kTexts or it would be offered without a line on the screen.
        for (size_t i = 0; i < items.size(); ++i)
            for (const auto& t : kTexts)
                if (t.page == items[i]) sdprintf("\n  %d. %s", int(i + 1), t.text);
        sdprintf("\n  0. Return to Main Menu");
        screenAlign1(int(items.size()) + 2);
        char answer[5];
        const int r = readChoice(answer, sizeof answer);
        if (r == TS_END) return kEnded;
        // "0" and any read that didn't end in a line, such as one broken off by ESCAPE, lead back
        // to the main menu.
        if (r != TS_LINE || std::strcmp(answer, "0") == 0) return 0;
        // Text that isn't a number gives 0 and falls out in the range test below, which redraws
        // the menu.
        const int n = std::atoi(answer);
        if (n < 1 || n > int(items.size())) continue;
        const Page* p = items[size_t(n - 1)];
        const int result = p == &kTcpDiag ? RunDiagnosticsMenu(*p) : RunMenu(*p);
        if (result == kEnded) return kEnded;
    }
}

int RunSnmpMenu() {
    for (;;) {
        DisplayHeader();
        int lines = 0;
        // Counts the entries while printing them. There are five, so screenAlign1 gets 2 and adds
        // ten newlines.
        for (const char* const* l = PellSnmpMenu; *l; ++l, ++lines) sdprintf("\n%-*.*s", 50, 50, *l);
        screenAlign1(lines - 3);
        char answer[5];
        const int r = readChoice(answer, sizeof answer);
        if (r == TS_END) return kEnded;
        if (r != TS_LINE || std::strcmp(answer, "0") == 0) return 0;
        // Stays 0 for an unknown choice, which simply draws the menu again.
        int result = 0;
        if (std::strcmp(answer, "1") == 0) result = RunMenu(kSnmpMain);
        else if (std::strcmp(answer, "2") == 0) result = RunMenu(kSnmpTraps);
        if (result == kEnded) return kEnded;
    }
}

// Settles pending changes before the menus close. Without changes it asks nothing and returns
// kEnded.
int exitMenu() {
    if (TcpTelnet::changed) {
        sdprintf("\n %s", "Save settings?");
        const int a = answer_y_n();
        if (a == TS_YN_YES) {
            const int s = TcpTelnet::tcpTelnetSave();
            // After a failed save the user gets a pause to read the message, and the negative
            // result is returned in place of kEnded. The session is not aborted on this path.
            if (s < 0) {
                return_to_continue();
                cliInMenus = 0;
                return s;
            }
            cliBonjourNameFromTelnet = cliBonjourServicesFromTelnet = 0;
        } else {
            // Any answer other than yes discards the changes, including a connection that ends at
            // the question. The abort has to come before the pointer is cleared, as it needs the
            // session.
            if (TcpTelnet::session) tmAbort(TcpTelnet::session);
            TcpTelnet::session = nullptr;
            TcpTelnet::code = TT_NONE;
            TcpTelnet::netwareName = 0;
        }
    }
    cliInMenus = 0;
    return kEnded;
}

// One field of the editor: the row's raw value pre-filled, edited, and run as a line.
int editRow(const CliRow* row) {
    char raw[282] = {};
    int lock = 0;
    // A row that can't be read is passed over: 0 tells tcpTelnetDisplay to go on with the next
    // one.
    if (!zkUtilGetStrValue(TcpTelnet::session, row->key, raw, sizeof raw, 0, &lock)) return 0;
    // The lock returned by the read counts here, so a value locked by its source is skipped
    // although its row is otherwise editable.
    if (zkUtilTcpReadOnly(lock, row, CLI_SRC_TELNET, TcpTelnet::admin)) return 0;
    const uint32_t key = row->key;
    const std::string keyword = row->keyword;
    const bool bonjourName = keyword == "bonjour-svc-name", bonjourServices = keyword == "bonjour-services";
    // The three Bonjour fields are offered only while both Bonjour and IPv4 multicast are on; with
    // either one off the editor moves on.
    if ((bonjourName || bonjourServices || keyword == "bonjour-domain-name") &&
        (!on(kKeyBonjour) || !on(kKeyMulticast))) {
        sdprintf("\n");
        return 0;
    }
    // Secrets are never shown: the field starts empty.
    if (isSecretKey(key)) raw[0] = 0;
    // Kept to detect an unchanged field. For a secret it is empty, so there "same" means that
    // nothing was typed.
    const std::string before = raw;
    sdprintf("      %-*.*s: %s", 19, 19, row->label, raw);
    char edited[282];
    std::snprintf(edited, sizeof edited, "%s", raw);
    std::memset(raw, 0, sizeof raw);
    bool tooLong = false;
    const int r = readline(edited, 282, int(std::strlen(edited)), TS_COMMAND, &tooLong);
    // The read result is handed up as it is, and tcpTelnetDisplay leaves the page on TS_ESCAPE or
    // TS_CTRL_C. The field being edited is dropped, but lines already run for earlier fields stay
    // in the session.
    if (r != TS_LINE) return r;
    sdprintf("\n");
    const bool same = before == edited;
    // An unchanged field runs no command, so pressing ENTER through a whole page changes nothing.
    if (same && (key == kKeyIp || key == kKeyMask || key == kKeyFirewall || bonjourServices ||
                 (bonjourName && before == "Not Specified") || !isSecretKey(key)))
        return 0;
    // An empty secret keeps the current one, since the user was never shown what is set.
    if (isSecretKey(key) && !edited[0]) return 0;
    // Clearing this field is ignored too. Other ordinary fields that are cleared do run, as the
    // keyword with an empty value.
    if (keyword == "laa" && !edited[0]) return 0;
    std::string value = edited;
    // Replaces the wording "USER SPECIFIED" by the word passed to the command. Only the all-upper
    // and all-lower spellings are matched; other text goes on as typed.
    if (key == kKeyMethod && (value == "USER SPECIFIED" || value == "user specified")) value = "MANUAL";
    // Asked only for exactly "0". Any answer but yes leaves the setting as it was and goes on with
    // the next field.
    if (key == kKeySnmpEnable && value == "0") {
        sdprintf("\n\n %s", "NOTE: Disabling this parameter will disable communication with \n WebFleetview and Fleetview. Continue?");
        const int a = answer_y_n();
        if (a != TS_YN_YES) return a == TS_END ? kEnded : 0;
    }
    if (tooLong) value.clear();
    const std::string line = std::string(row->keyword) + " " + value;
    // An overlong entry is never run, not even shortened. It counts as an invalid value, so the
    // help and example below are shown for it.
    const int e = tooLong ? CLI_E_INVALID_VALUE : TcpTelnet::executeText(line.c_str());
    std::memset(edited, 0, sizeof edited);
    // The code 4 alone isn't enough to end the menus; the session must be gone as well. Otherwise
    // it is handled like any other refusal: help is shown and editing continues.
    if (e == kEnded && !TcpTelnet::session) return kEnded;
    if (e != 0) sdprintf("  %s\n  %s\n\n", row->help, row->example);
    return 0;
}

// Reads through the session, so entries added a moment ago are counted although they aren't saved
// yet. The table editors depend on this to number the next entry.
uint32_t staged(uint32_t key) {
    uint32_t v = 0;
    tmGetValue(TcpTelnet::session, key, &v, 4, 0, 0);
    return v;
}

// Runs a list line of the table editors; a refusal shows the row's value help and example.
void runListLine(const CliRow* row, const std::string& line) {
    if (TcpTelnet::executeText(line.c_str()) != 0) sdprintf("\n  %s\n  %s", row->help, row->example);
}

// The access list as a table: the entries, then new ones asked one by one ("0" empties it).
int editAccessList(const CliRow* row) {
    const char kLine[] = "  ---------------------------------------------------";
    for (;;) {
        sdprintf("\n%s", kLine);
        sdprintf("\n  |%-*.*s|%-*.*s|%-*.*s|", 13, 13, "  Allow", 17, 17, "   IP Address", 17, 17, "      Mask");
        sdprintf("\n%s", kLine);
        // Read anew on each round, so the table and the next index follow the line just run.
        const uint32_t n = staged(kKeyAclCount);
        for (uint32_t i = 0; i < n && i < 10; ++i) {
            uint32_t e[2] = {};
            // The drawing stops at the first unreadable entry or zero address, while the prompt
            // below still takes its index from the count.
            if (!tmReadOk(tmGetValue(TcpTelnet::session, kKeyAcl, e, 8, i, 1)) || e[0] == 0) break;
            char a[20], m[20], label[16];
            zkInet_ntop(vx::AF_INET, &e[0], a, sizeof a);
            zkInet_ntop(vx::AF_INET, &e[1], m, sizeof m);
            std::snprintf(label, sizeof label, "  Allow[%u]", i + 1);
            sdprintf("\n  |%-13s| %-16s| %-16s|", label, a, m);
        }
        sdprintf("\n%s\n", kLine);
        sdprintf("%s\n", "  To delete table enter 0 for IP address \n  To stop adding entries press ENTER");
        if (n < 10) {
            // The tenth label is one character longer, so it gets one space less and the bar stays
            // in its column.
            sdprintf(n + 1 == 10 ? "  |  Allow[%u]  | " : "  |  Allow[%u]   | ", n + 1);
        } else {
            sdprintf("%s", "  The table is full, To delete all entries enter 0, else press ENTER  \n");
            sdprintf("%s", "     Allow       :  ");
        }
        char address[32] = {}, mask[32] = {};
        int r = readline(address, 17, 0, TS_COMMAND);
        if (r != TS_LINE) return r;
        // An empty address finishes the table; the 0 returned lets the page continue with its next
        // row.
        if (!address[0]) return 0;
        std::string line = std::string("allow ") + address;
        // For "0" no mask is asked and the line is just "allow 0", which empties the table. That
        // is also why the question is still put when the table is full.
        if (std::strcmp(address, "0") != 0) {
            const int pad = 16 - int(std::strlen(address));
            sdprintf("%*s| ", pad > 0 ? pad : 0, "");
            r = readline(mask, 17, 0, TS_COMMAND);
            if (r != TS_LINE) return r;
            // An empty mask is left out of the line, leaving the choice of mask to the command.
            if (mask[0]) line += std::string(" ") + mask;
        }
        sdprintf("\n");
        runListLine(row, line);
    }
}

// The additional raw ports as a table, asked the same way.
int editRawPorts(const CliRow* row) {
    const char kLine[] = "  ---------------------------";
    for (;;) {
        sdprintf("\n%s", kLine);
        sdprintf("\n  |%-*.*s|%-*.*s|", 17, 17, " Raw Print", 7, 7, " Port");
        sdprintf("\n%s", kLine);
        // The staged count again, so a port just added shows up in the next round and the prompt
        // moves on to the next index.
        const uint32_t n = staged(kKeyRawCount);
        for (uint32_t i = 0; i < n && i < 2; ++i) {
            uint32_t port = 0;
            tmGetValue(TcpTelnet::session, kKeyRawPorts, &port, 4, i, 1);
            sdprintf("\n  | Raw print port[%u]| %-6u|", i + 1, port);
        }
        sdprintf("\n%s\n", kLine);
        sdprintf("%s\n", "  To delete table enter 0 for Port \n  To stop adding entries press ENTER");
        if (n < 2) {
            sdprintf("  | Raw print port[%u]| ", n + 1);
        } else {
            sdprintf("%s", "  The table is full, To delete all entries enter 0, else press ENTER  \n");
            sdprintf("%s", "    Raw print port   : ");
        }
        char port[16] = {};
        const int r = readline(port, sizeof port, 0, TS_FIELD);
        if (r != TS_LINE) return r;
        // ENTER on an empty field leaves the table and continues with the rest of the page.
        if (!port[0]) return 0;
        sdprintf("\n");
        if (std::strlen(port) > 4) continue;   // no port has more than four digits
        runListLine(row, std::string("raw-port ") + port);
    }
}

// The trap destinations, asked one by one: address, community (empty is "mordex") and port.
int editTrapDestinations(const CliRow* row) {
    for (;;) {
        TrapDestination d[kTrapDestTableRows];
        const int n = trapDestinations(TcpTelnet::session, d);
        if (n < kTrapDestTableRows) {
            sdprintf("\n  | %d  | ", n + 1);
        } else {
            sdprintf("%s", "\n  The table is full, To delete all entries enter 0, else press ENTER  \n");
            sdprintf("%s", "  trap-dest: ");
        }
        char address[32] = {}, community[40] = {}, port[16] = {};
        int r = readline(address, 17, 0, TS_COMMAND);
        if (r != TS_LINE) return r;
        if (!address[0]) return 0;
        std::string line = std::string("trap-dest ") + address;
        // As with the other tables, "0" is sent alone and empties the list, so community and port
        // are not asked.
        if (std::strcmp(address, "0") != 0) {
            int pad = 18 - int(std::strlen(address));
            sdprintf("%*s| ", pad > 0 ? pad : 0, "");
            r = readline(community, 33, 0, TS_COMMAND);
            if (r != TS_LINE) return r;
            pad = 15 - int(std::strlen(community));
            sdprintf("%*s| ", pad > 0 ? pad : 0, "");
            r = readline(port, 6, 0, TS_FIELD);
            if (r != TS_LINE) return r;
            line += std::string(" ") + (community[0] ? community : "mordex");
            if (port[0]) line += std::string(" ") + port;
        }
        sdprintf("\n");
        runListLine(row, line);
        std::memset(community, 0, sizeof community);
    }
}

}  // namespace

// Walks the rows of one section, either listing them or editing them one after another. Listing
// and editing share the same filters, so the user is asked only about rows that the page also
// shows.
int TcpTelnet::tcpTelnetDisplay(int section, int edit) {
    Lister out;
    for (const CliRow* row = pell_command_line_table; row->keyword; ++row) {
        if (int(row->section) != section || !isSetRowWithLabel(row) || !rowApplies(row)) continue;
        // Without the admin flag only rows marked CLI_PKG_NOADMIN remain, apart from rows with key
        // 0, which pass this test.
        if (row->key != 0 && !admin && (row->package & CLI_PKG_NOADMIN) == 0) continue;
        if (!edit) {
            // Reset for each row, as the count is kept per Lister. A full access list prints its
            // label and ten entries, 11 lines, and so stays below the pause at 23.
            out.lines = 0;   // the pages are aligned, not paged
            if (listRow(out, session, row, "      ", 19) == kEnded) return kEnded;
            continue;
        }
        int r;
        // The three list keys hold several entries and need a table editor; the other rows are
        // edited as one line of text.
        if (row->key == kKeyAcl) r = editAccessList(row);
        else if (row->key == kKeyRawPorts) r = editRawPorts(row);
        else if (row->key == cKeyTrapDestTableWithPml) r = editTrapDestinations(row);
        else r = editRow(row);
        if (r == kEnded) return kEnded;
        // Leaves the rest of the page but returns 0, so RunMenu lists the page again with what has
        // been changed so far.
        if (r == TS_ESCAPE || r == TS_CTRL_C) break;
    }
    return 0;
}

// Loops until the user leaves. It returns kToPrompt when only the menus are left and otherwise
// what exitMenu returns, or kEnded if the session is already gone.
int RunMainMenu() {
    cliInMenus = 1;
    for (;;) {
        DisplayHeader();
        sdprintf("\n                 MAIN MENU");
        sdprintf("\n  ----------------------------------------");
        const CliProduct facts = cliProductFacts();
        // The second member is the page to run. A null page stands for the TCP/IP submenu and
        // &kSnmpMain for the SNMP submenu, as the dispatch at the end of the loop expects.
        std::vector<std::pair<const char*, const Page*>> items;
        items.push_back({"General Settings", &kGeneral});
        items.push_back({"TCP/IP Menu", nullptr});
        items.push_back({"SNMP Menu", &kSnmpMain});
        if (facts.ipx) items.push_back({"IPX/SPX Settings", &kIpx});
        if (facts.appletalk) items.push_back({"AppleTalk Settings", &kAppletalk});
        if (facts.dlc) items.push_back({"DLC/LLC Settings", &kDlc});
        items.push_back({"Other Settings", &kOther});
        items.push_back({"Support Settings", &kSupport});
        for (size_t i = 0; i < items.size(); ++i) sdprintf("\n  %d. %s", int(i + 1), items[i].first);
        sdprintf("\n  ?. Help");
        sdprintf("\n  e. Exit Menu");
        sdprintf("\n  0. Exit Telnet");
        screenAlign1(int(items.size()) + 3);
        char answer[5];
        const int r = readChoice(answer, sizeof answer);
        // "0" and any read that didn't end in a line go through exitMenu, so pending changes are
        // settled before leaving.
        if (r != TS_LINE || std::strcmp(answer, "0") == 0) return exitMenu();
        // One character is enough, because the list has at most eight entries.
        if (std::strlen(answer) != 1) {
            sdprintf("\n %s\n", "Invalid value, please try again");
            continue;
        }
        // Goes back to the command prompt without asking about changes: the session is neither
        // saved nor aborted and stays as it is.
        if (answer[0] == 'e' || answer[0] == 'E') {
            cliInMenus = 0;
            return kToPrompt;
        }
        if (answer[0] == '?') {
            if (TcpTelnet::tcpTelnetHelp() == kEnded) return exitMenu();
            char dummy[81];
            // Waits for a line so that the end of the help stays on the screen until the user has
            // read it; the text typed is ignored.
            if (readline(dummy, sizeof dummy, 0, TS_COMMAND) == TS_END) return exitMenu();
            continue;
        }
        // A character that isn't a digit gives a number outside the list: 'a' gives 49. The menu
        // is then drawn again.
        const int n = answer[0] - '0';
        if (n < 1 || n > int(items.size())) continue;
        int result;
        if (items[size_t(n - 1)].second == nullptr) result = RunTcpMenu();
        else if (items[size_t(n - 1)].second == &kSnmpMain) result = RunSnmpMenu();
        else result = RunMenu(*items[size_t(n - 1)].second);
        // If the session still exists there may be changes to settle, so exitMenu is asked first.
        // With no session there is nothing left to save.
        if (result == kEnded) return TcpTelnet::session ? exitMenu() : kEnded;
    }
}

}  // namespace telnet
