// The command table of the configuration line language: every command and configuration
// keyword with its aliases, the key it writes, its texts and where it may be used.
#include "telnet/cli/cli.h"

namespace {

// The access field holds bits: 0x10, 0x20 and 0x40 together make 0x70. zkUtilTcpLineInterfaceParse
// does not look at this field; it returns the matched row whatever the source is, and its source
// argument only picks the code for an unknown keyword. Code that must honour the mask therefore
// has to test it on the returned row.
constexpr uint32_t kAll = 0x70;      // telnet, TFTP file (and 0x40)
// This is kAll with the TFTP bit cleared, 0x70 without 0x20, and it still carries 0x40, which is
// its difference from kTelnetOnly. The rows for the printer's own addressing use it, among them
// ip, subnet-mask and default-gw, while the DNS and WINS addresses keep kAll.
constexpr uint32_t kTelnet = 0x50;   // telnet only
// The single bit 0x10, without 0x40. The diagnostic rows, the LPD queue commands and the rows
// whose help reads "(Read-Only)" have it, but it does not itself mean read-only: cold-reset and
// laa take a value and use the same mask.
constexpr uint32_t kTelnetOnly = 0x10;
// The single bit 0x20, used by parm-file, peripheral-upgrade and upgrade. Some rows need a mix
// that has no constant here and write the number out: passwd and ws-discovery-conf have 0x30,
// telnet plus TFTP without 0x40, and telnet-config has 0x60, which leaves out the telnet bit, so
// the switch for the telnet service is not marked for use from telnet.
constexpr uint32_t kTftpOnly = 0x20;
// Section numbers 0 to 13 are the pages, and 14 is the first value past them, so a new page that
// took 14 would collide with this marker. It says nothing about whether a row can be typed: the
// session commands, the LPD queue commands and gw-disable all carry it and are found by the parser
// like the others.
constexpr uint32_t kNone = 14;       // no menu page

}  // namespace

// keyword, opcode, key, advanced, label, value help, preset, package, access, values, example,
// section
#define CMD(kw, op) {kw, op, 0, 0, "", "", 0, CLI_PKG_SESSION | CLI_PKG_NOADMIN, kAll, 0, "", kNone}
// The ordinary setting: not advanced, no preset, one value and no example. The initializer is
// positional and pkg and acc are neighbouring plain numbers, so swapping them would still compile
// and silently give the row wrong masks. ROW("ip-config", 0x88011026, ..., 0, kTelnet, 6) becomes
// a row with preset 0, package 0, access 0x50, values 1, an empty example and section 6.
#define ROW(kw, key, label, help, pkg, acc, sec) {kw, CLI_OP_SET, key, 0, label, help, 0, pkg, acc, 1, "", sec}
// Same as ROW but with the example text filled in. The macro takes ex as its last argument while
// the struct wants it before the section, so the two change places in the expansion. host-name and
// ip use it, and their texts carry their own "Example" lead-in.
#define ROWX(kw, key, label, help, pkg, acc, sec, ex) {kw, CLI_OP_SET, key, 0, label, help, 0, pkg, acc, 1, ex, sec}
// Same as ROW with the advanced flag set to 1. The flag does not affect parsing: the keyword is
// matched and its opcode returned in either case. An ADV row may have an empty label and help, as
// reconfig and upgrade do, so code that prints labels has to cope with an empty string.
#define ADV(kw, key, label, help, pkg, acc, sec) {kw, CLI_OP_SET, key, 1, label, help, 0, pkg, acc, 1, "", sec}
// A second spelling is a full row of its own, tied to the main one only by having the same key.
// Nothing copies the package, access or section across, so a change to the main row has to be
// repeated in each alias: pri-dns-svr, dns-svr and dns-srv all write 0xa0011018 and each states
// its own masks. The empty label and help set aliases apart in the table; print-config-page uses
// this form without a main row, to have no texts.
#define ALIAS(kw, key, pkg, acc, sec) {kw, CLI_OP_SET, key, 0, "", "", 0, pkg, acc, 1, "", sec}
// ALIAS for a main row made with ADV, so that both spellings agree on the advanced flag. The pairs
// are interlock-mode with interlock, packing with buffer-packing, telnet with telnet-config and
// subnets-local with tcp-mss. If a main row moves between ROW and ADV, its alias has to move
// between ALIAS and this macro as well.
#define ALIASADV(kw, key, pkg, acc, sec) {kw, CLI_OP_SET, key, 1, "", "", 0, pkg, acc, 1, "", sec}
// Differs from ROW only in the value count of 2. Both keys used with it are in freeTextKey, so the
// parser folds the rest of the line into one value. For "sys-location Floor 3 East" the first word
// ends at 12, afterFirst is 13, words[1] becomes "Floor 3 East" and *count is 2, the keyword plus
// the text. A new free-text setting needs its key added to freeTextKey too, or its text is split
// at blanks and colons.
#define TEXT2(kw, key, label, help, pkg, acc, sec) {kw, CLI_OP_SET, key, 0, label, help, 0, pkg, acc, 2, "", sec}
// The keyword itself carries the value: the value count is 0 and the number sits in preset, so
// "local2" alone stands for 18. The key is fixed to that of syslog-facility, whose help gives the
// same range, 6 and 16 to 23; if that key changes, this one must follow. Different words may share
// a number, as local and local0 do with 16, and log_lpd and log_lpr with 6.
#define FACILITY(kw, preset) {kw, CLI_OP_SET, 0x88011006, 1, "", "", preset, 0, kAll, 0, "", 10}
// Counters and times shown on section 11, with help, package, access and section fixed so that
// only the keyword, key and label vary. The opcode is still CLI_OP_SET, so the parser's return
// value does not tell these from writable settings. last-config-ip is on the same page but is
// written out in full because its help text and its package mask, 0x3, differ.
#define DIAG(kw, key, label) {kw, CLI_OP_SET, key, 1, label, "integer", 0, 0x2, kTelnetOnly, 1, "", 11}

// The parser scans from the top and stops at the first equal keyword, so order decides duplicates:
// "name" occurs under TCP/IP and under AppleTalk, and typing it yields the TCP/IP row, key
// 0x98011007. The typed word is lower-cased first, and blanks and colons end a word, so a keyword
// cannot contain them. Row 0 is also what *row points to when nothing matches. The scan has no
// other bound than the null keyword, so that row must stay last. The explicit extern is needed
// because a const array would otherwise be local to its source file.
extern "C" const CliRow pell_command_line_table[] = {
    // Session commands.
    CMD("?", CLI_OP_HELP), CMD("help", CLI_OP_HELP), CMD("h", CLI_OP_HELP),
    CMD("/", CLI_OP_LIST), CMD("#", CLI_OP_COMMENT), CMD("menu", CLI_OP_MENU),
    CMD("advanced", CLI_OP_ADVANCED), CMD("general", CLI_OP_GENERAL),
    CMD("standard", CLI_OP_GENERAL), CMD("save", CLI_OP_SAVE), CMD("quit", CLI_OP_QUIT),
    CMD("exit", CLI_OP_EXIT), CMD("bye", CLI_OP_EXIT), CMD("export", CLI_OP_EXPORT),

    // General.
    {"passwd", CLI_OP_SET, 0x98011020, 0, "Admin Password",
     "<new-password> <retype-new-password> (16 chars max)", 0, 0x101, 0x30, 2, "", 0},
    {"passwd-admin", CLI_OP_SET, 0x98011020, 0, "", "", 0, 0x101, 0x30, 2, "", 0},
    TEXT2("sys-location", 0x980a0003, "System Location", "alpha-numeric string (255 chars max)", 0, kAll, 0),
    ALIAS("host-location", 0x980a0003, 0, kAll, 0), ALIAS("location", 0x980a0003, 0, kAll, 0),
    TEXT2("sys-contact", 0x980a0002, "System Contact", "alpha-numeric string (255 chars max)", 0, kAll, 0),
    ALIAS("host-contact", 0x980a0002, 0, kAll, 0), ALIAS("contact", 0x980a0002, 0, kAll, 0),
    ROW("ssl-state", 0x8830000d, "SSL State", "1 to redirect to HTTPS, 2 for HTTP and HTTPS", 0, kAll, 0),
    ALIAS("ssl-redirect-config", 0x8830000d, 0, kAll, 0),
    ROW("security-reset", 0x08011044, "Security Reset", "1 to reset", 0, kAll, 0),

    // TCP/IP main.
    ROWX("host-name", 0x98011007, "Host Name", "alpha-numeric string (32 chars max)", 0x1, kAll, 6,
         "Example: Host Name: Tessalink1"),
    ALIAS("sys-name", 0x98011007, 0x1, kAll, 6), ALIAS("name", 0x98011007, 0x1, kAll, 6),
    ROW("ip-config", 0x88011026, "IP Config Method", "MANUAL, BOOTP, DHCP, AUTO_IP", 0, kTelnet, 6),
    ROW("firewall-config", 0x884f0001, "Firewall Config", "0 to disable, 1 to enable", 0, kAll, 6),
    ROWX("ip", 0xa0011001, "IP Address", "IP address in dotted notation, 0.0.0.0 to disable", 0,
         kTelnet, 6, "Example IP Address: 15.29.15.5"),
    ROW("subnet-mask", 0xa0011002, "Subnet Mask", "IP address in dotted notation, 0.0.0.0 to disable", 0, kTelnet, 6),
    ROW("default-gw", 0xa0011003, "Default Gateway", "IP address in dotted notation, 0.0.0.0 to disable", 0, kTelnet, 6),
    ROW("config-server", 0xa0011004, "Config Server", "IP address in dotted notation, 0.0.0.0 to disable", 0x2, kTelnet, 6),
    ROW("tftp-server", 0xa0011010, "TFTP Server", "IP address in dotted notation, 0.0.0.0 to disable", 0x2, kTelnet, 6),
    ROW("tftp-filename", 0x9801100f, "Config File", "alpha-numeric string (64 chars max)", 0x2, kTelnet, 6),
    ROW("parm-file", 0x1801103b, "Param. Filename", "alpha-numeric string(64 chars max)", 0, kTftpOnly, 6),
    ROW("peripheral-upgrade", 0x10012024, "Peripheral upgrade", "\"<model>\" \"<version>\" \"<file>\"", 0x2, kTftpOnly, 6),
    ROW("domain-name", 0x98011008, "Domain Name", "alpha-numeric string (255 chars max)", 0, kAll, 6),
    ROW("pri-dns-svr", 0xa0011018, "DNS Server", "IP address in dotted notation, 0.0.0.0 to disable", 0, kAll, 6),
    ALIAS("dns-svr", 0xa0011018, 0, kAll, 6), ALIAS("dns-srv", 0xa0011018, 0, kAll, 6),
    ROW("sec-dns-svr", 0xa0011039, "Secondary DNS Server", "IP address in dotted notation, 0.0.0.0 to disable", 0, kAll, 6),
    ROW("ddns-update", 0x88012040, "Dynamic DNS Update", "0 to disable, 1 to enable", 0, kAll, 6),
    ROW("pri-wins-svr", 0xa0011016, "Pri. WINS Server", "IP address in dotted notation, 0.0.0.0 to disable", 0, kAll, 6),
    ALIAS("pri-wins-srv", 0xa0011016, 0, kAll, 6),
    ROW("sec-wins-svr", 0xa0011017, "Sec. WINS Server", "IP address in dotted notation, 0.0.0.0 to disable", 0, kAll, 6),
    ALIAS("sec-wins-srv", 0xa0011017, 0, kAll, 6),
    ROW("smtp-svr", 0x98011035, "SMTP Server", "alpha-numeric string (255 chars max)", 0x10000, kAll, 6),
    ALIAS("smtp-srv", 0x98011035, 0x10000, kAll, 6),
    ADV("reconfig", 0x0801102a, "", "", 0, kTelnet, 6),

    // TCP/IP print options.
    ROW("9100-printing", 0x8801200c, "9100 Printing", "0 to disable, 1 to enable (TCP port 9100)", 0x4009, kAll, 7),
    ALIAS("9100-config", 0x8801200c, 0x4009, kAll, 7),
    ROW("ftp-printing", 0x8801200a, "FTP Printing", "0 to disable, 1 to enable (TCP port 21)", 0x20008, kAll, 7),
    ALIAS("ftp-config", 0x8801200a, 0x20008, kAll, 7), ALIAS("ftp", 0x8801200a, 0x20008, kAll, 7),
    ROW("ipp/ipps-printing", 0x88012006, "IPP/IPPS Printing", "0 to disable, 1 to enable (TCP port 631)", 0x8008, kAll, 7),
    ALIAS("ipps-printing", 0x88012006, 0x8008, kAll, 7), ALIAS("ipp-printing", 0x88012006, 0x8008, kAll, 7),
    ALIAS("ipp-config", 0x88012006, 0x8008, kAll, 7), ALIAS("ipp", 0x88012006, 0x8008, kAll, 7),
    ROW("lpd-printing", 0x8801200b, "LPD Printing", "0 to disable, 1 to enable (TCP port 515)", 0x2008, kAll, 7),
    ALIAS("lpd-config", 0x8801200b, 0x2008, kAll, 7), ALIAS("lpd", 0x8801200b, 0x2008, kAll, 7),
    ADV("lpd-turbo", 0x88012003, "LPD Turbo", "0 to disable, 1 to enable", 0x2008, kAll, 7),
    ROW("port", 0x08012012, "", "integer (1..3) to select port", 0xc, kAll, 7),
    ROW("banner", 0x88012001, "LPD Banner Page", "0 to disable, 1 to enable", 0x200c, kAll, 7),
    ROW("ipp-job-acct", 0x88012025, "IPP Job Accounting", "0 to disable, 1 to enable", 0x8008, kAll, 7),
    ADV("interlock", 0x88011013, "Interlock Mode", "0 to disable, 1 to enable", 0x8, kAll, 7),
    ALIASADV("interlock-mode", 0x88011013, 0x8, kAll, 7),
    ADV("mult-tcp-conn", 0x88011036, "Mult-tcp-conn", "0 to enable, 1 to disable", 0x8, kAll, 7),
    ADV("buffer-packing", 0x88011011, "Buffer Packing", "0 to enable, 1 to disable", 0x8, kAll, 7),
    ALIASADV("packing", 0x88011011, 0x8, kAll, 7),
    ADV("write-mode", 0x88011012, "Write Mode", "0 for normal, 1 for immediate", 0x8, kAll, 7),

    // LPD queues.
    {"addq", CLI_OP_SET, 0x9001103a, 0, "LPD Print Queues", "<name> [prepend] [append] [processing]", 0, 0x2001, kTelnetOnly, 1, "", kNone},
    {"deleteq", CLI_OP_SET, 0x9001103a, 0, "", "<name>", 0, 0x2000, kTelnetOnly, 1, "", kNone},
    {"defaultq", CLI_OP_SET, 0x98011038, 0, "Default Queue", "<name>", 0, 0x2000, kTelnetOnly, 1, "", kNone},
    {"addstring", CLI_OP_SET, 0x9001103c, 0, "User-defined Strings", "<name> <contents>", 0, 0x2001, kTelnetOnly, 1, "", kNone},
    {"deletestring", CLI_OP_SET, 0x9001103c, 0, "", "<name>", 0, 0x2000, kTelnetOnly, 1, "", kNone},

    // Raw print ports.
    ROW("raw-port", 0x88011031, "Raw print port", "port(3000..9000), [2]", 0x4009, kAll, 8),
    ALIAS("addrawport", 0x88011031, 0x4009, kAll, 8),

    // Access control.
    ROW("allow", 0x9001103d, "Allow", "IP address (and optional mask) in dotted notation, [10]", 0x1, kAll, 9),

    // TCP/IP other.
    ROW("syslog-config", 0x8801200d, "Syslog Config", "0 to disable, 1 to enable (UDP port 514)", 0x1, kAll, 10),
    ROW("syslog-svr", 0xa0011005, "Syslog Server", "IP address in dotted notation, 0.0.0.0 to disable", 0, kAll, 10),
    ALIAS("syslog-srv", 0xa0011005, 0, kAll, 10),
    ADV("syslog-max", 0x88012004, "Syslog Maximum", "integer (0..1000) messages per minute, 0 for no limit", 0, kAll, 10),
    ADV("syslog-priority", 0x88012005, "Syslog Priority", "integer (0..7), 8 to disable", 0, kAll, 10),
    ADV("syslog-facility", 0x88011006, "Syslog Facility", "integer (6, 16..23), LPR, LOCAL0..LOCAL7", 0, kAll, 10),
    FACILITY("log_lpd", 6), FACILITY("log_lpr", 6), FACILITY("local", 16),
    FACILITY("local0", 16), FACILITY("local1", 17), FACILITY("local2", 18), FACILITY("local3", 19),
    FACILITY("local4", 20), FACILITY("local5", 21), FACILITY("local6", 22), FACILITY("local7", 23),
    ROW("slp-config", 0x88012008, "SLP Config", "0 to disable, 1 to enable (UDP port 427)", 0, kAll, 10),
    ADV("slp-keep-alive", 0x88012020, "SLP Keep Alive", "integer (0..1440) minutes, 0 to disable", 0, kAll, 10),
    ADV("slp-client-mode", 0x88012009, "SLP Client Mode", "0 to disable, 1 to enable", 0, kAll, 10),
    ROW("bonjour-config", 0x8801200e, "Bonjour Config", "0 to disable, 1 to enable (UDP port 5353)", 0, kAll, 10),
    ALIAS("mdns-config", 0x8801200e, 0, kAll, 10),
    ROW("bonjour-svc-name", 0x18470001, "Bonjour Service Name", "alpha-numeric string (64 chars max)", 0, kAll, 10),
    ALIAS("mdns-service-name", 0x18470001, 0, kAll, 10),
    ROW("bonjour-domain-name", 0x98470002, "Bonjour Domain Name", "(Read-Only)", 0x2, kTelnetOnly, 10),
    ALIAS("mdns-domain-name", 0x98470002, 0x2, kTelnetOnly, 10),
    ROW("bonjour-services", 0x08470004, "Bonjour Services",
        "1 - 9100 printing, 2 - IPP printing,\n"
        "3 - LPD RAW, 4 - LPD TEXT, 5 - LPD AUTO, 6 - LPD BINPS, \n"
        "7 through 12 - user specified LPD queues 5 through 10", 0, kAll, 10),
    ALIAS("mdns-pri-svc", 0x08470004, 0, kAll, 10),
    ADV("hoplimit-wsd", 0x88530003, "WS Discovery Hop Limit", "integer (0..255)", 0, kAll, 10),
    ROW("ftp-download", 0x88012100, "FTP Download", "0 to disable, 1 to enable (TCP port 21)", 0, kAll, 10),
    ADV("telnet-config", 0x88012007, "TELNET Config", "0 to disable, 1 to enable (TCP port 23)", 0, 0x60, kNone),
    ALIASADV("telnet", 0x88012007, 0, 0x60, kNone),
    ROW("ttl-slp", 0x8801102d, "TTL SLP", "integer (1..15), -1 to disable", 0, kAll, 10),
    ROW("ipv4-multicast", 0x8801103e, "IPv4 Multicast", "0 to disable, 1 to enable", 0, kAll, 10),
    ROW("idle-timeout", 0x8801102b, "Idle Timeout", "integer (1..3600) seconds, 0 to disable", 0, kAll, 10),
    ROW("user-timeout", 0x88011033, "User Timeout", "integer (1..3600) seconds, 0 to disable", 0, kAll, 10),
    ALIAS("telnet-timeout", 0x88011033, 0, kAll, 10),
    ROW("cold-reset", 0x0801101f, "Cold Reset", "1=Set TCP Factory Defaults, 0=normal", 0, kTelnetOnly, 10),
    ROW("icmp-ts-config", 0x88012026, "ICMP Timestamp", "0 to disable, 1 to enable", 0, kAll, 10),
    ROW("ews-config", 0x88300006, "Web Config", "0 to disable, 1 to enable (TCP port 80)", 0, kAll, 10),
    ALIAS("web", 0x88300006, 0, kAll, 10),
    ADV("tcp-mss", 0x8801100d, "TCP MSS", "0 (1460 everywhere), 1 (536 off the subnet), 2 (1460 on subnets)", 0, kAll, 10),
    ALIASADV("subnets-local", 0x8801100d, 0, kAll, 10),
    ADV("tcp-msl", 0x8809001c, "TCP MSL", "integer (5..120) seconds", 0, kAll, 10),
    ADV("gw-disable", 0x88011022, "Gateway Disable", "0 to enable, 1 to disable", 0, kAll, kNone),
    ROW("web-refresh", 0x88300001, "Web Refresh", "integer (1..99999) seconds, 0 to disable", 0, kAll, 10),
    ROW("default-ip", 0x88012018, "Default IP", "AUTO_IP, DEFAULT_IP", 0, kAll, 10),
    ROW("default-ip-dhcp", 0x88012019, "Default IP DHCP", "0 to disable, 1 to enable", 0, kAll, 10),
    ROW("duid", 0x90011045, "DHCP unique ID", "hexadecimal string (260 chars max)", 0, kAll, 10),
    ADV("dns-cache-ttl", 0x08012023, "DNS Cache TTL", "integer (0..4294967295) seconds", 0, kAll, 10),
    ROW("dhcp-arbitration", 0x88012021, "DHCP Arbitration", "integer (1..10) seconds", 0, kAll, 10),
    ROW("stateless-dhcpv4", 0x88012029, "Stateless DHCPv4", "0 to disable, 1 to enable", 0, kAll, 10),

    // TCP/IP diagnostics (read-only).
    {"last-config-ip", CLI_OP_SET, 0xa04d0014, 1, "Last Config IP", "IP address in dotted notation", 0, 0x3, kTelnetOnly, 1, "", 11},
    DIAG("tcp-refused", 0x084d0001, "TCP Conns Refused"),
    DIAG("tcp-denied", 0x084d0002, "TCP Access Denied"),
    DIAG("dhcp-lease-time", 0x88011014, "DHCP Lease Time"),
    DIAG("dhcp-renew-time", 0x88011019, "DHCP Renew Time"),
    DIAG("dhcp-rebind-time", 0x8801101a, "DHCP Rebind Time"),
    DIAG("TcpSegInOrder", 0x084d001c, "Segments in order"),
    DIAG("TcpSegOutOfOrder", 0x084d001d, "Segments out of order"),
    DIAG("TcpInZeroProbe", 0x084d001e, "Zero window probes"),
    DIAG("TcpInDiscards", 0x084d001f, "Segments discarded"),

    // SNMP.
    {"snmp-config", CLI_OP_SET, 0x880a0018, 0, "SNMP Config",
     "0 to disable, 1 to enable \n"
     "NOTE: Disabling this parameter will disable communication \n"
     "with WebFleetview and Fleetview", 0, 0x1, kAll, 1, "", 1},
    ROW("get-cmnty-name", 0x980a0001, "Get Cmnty Name", "alpha-numeric string (255 chars max)", 0, kAll, 1),
    ALIAS("get-community-name", 0x980a0001, 0, kAll, 1),
    ROW("set-cmnty-name", 0x980a0000, "Set Cmnty Name", "alpha-numeric string (255 chars max)", 0, kAll, 1),
    ALIAS("set-community-name", 0x980a0000, 0, kAll, 1),
    ROW("default-get-cmnty", 0x880a0031, "Default Get Cmnty", "0 to disable, 1 to enable", 0, kAll, 1),

    // SNMP traps.
    ROW("auth-trap", 0x880a000c, "Auth Trap", "0 to disable, 1 to enable", 0x1, kAll, 2),
    ALIAS("authentication-trap", 0x880a000c, 0x1, kAll, 2),
    ROW("trap-dest", 0x900a0016, "Trap Destination", "IP address in dotted notation, 0.0.0.0 to disable,[6]", 0, kAll, 2),
    ALIAS("trap-destination", 0x900a0016, 0, kAll, 2),

    // IPX/SPX.
    ROW("ipx-config", 0x08090001, "IPX/SPX Config", "0 to disable, 1 to enable", 0x1, kAll, 3),
    ALIAS("ipx/spx", 0x08090001, 0x1, kAll, 3), ALIAS("other-protocols", 0x08090001, 0x1, kAll, 3),
    ROW("ipx-unitname", 0x58030037, "IPX Unit Name", "alpha-numeric string (31 chars max)", 0x8, kAll, 3),
    ROW("ipx-netnum", 0x08030048, "IPX Network Number", "hexadecimal (8 digits max)", 0x8, kAll, 3),
    ROW("ipx-frametype", 0x48030043, "IPX Frame Type", "AUTO, EN_SNAP, EN_8022, EN_8023, EN_II", 0x8, kAll, 3),
    ROW("ipx-sapinterval", 0x48030045, "IPX SAP Interval", "integer (1..3600) seconds, 0 to disable", 0x8, kAll, 3),
    ROW("ipx-mode", 0x0803004b, "IPX Mode", "(Read-Only)", 0xa, kTelnetOnly, 3),
    ROW("ipx-nds-tree", 0x58030038, "IPX NDS Tree Name", "alpha-numeric string (31 chars max)", 0x408, kAll, 3),
    ROW("ipx-nds-context", 0x5803004a, "IPX NDS Context", "alpha-numeric string (255 chars max)", 0x408, kAll, 3),
    ROW("ipx-job-poll", 0x48030044, "IPX Job Poll", "integer (1..255) seconds", 0x408, kAll, 3),
    ROW("pjl-banner", 0x08014007, "PJL Banner", "0 to disable, 1 to enable", 0x408, kAll, 3),
    ALIAS("ipx-banner", 0x08014007, 0x408, kAll, 3),
    ROW("pjl-eoj", 0x08014006, "PJL End of Job", "0 to disable, 1 to enable", 0x408, kAll, 3),
    ALIAS("ipx-eoj", 0x08014006, 0x408, kAll, 3),
    ROW("pjl-toner-low", 0x48030047, "PJL Toner Low", "0 to disable, 1 to enable", 0x408, kAll, 3),
    ALIAS("ipx-toner-low", 0x48030047, 0x408, kAll, 3),
    ROW("source-routing", 0x880300d0, "Source Routing", "AUTO, OFF, SINGLE_R, ALL_RT", 0x20, kTelnetOnly, 3),

    // AppleTalk.
    ROW("appletalk", 0x08090004, "AppleTalk", "0 to disable, 1 to enable", 0x9, kAll, 4),
    ALIAS("at-config", 0x08090004, 0x9, kAll, 4), ALIAS("ethertalk", 0x08090004, 0x9, kAll, 4),
    ROW("name", 0x18020002, "AppleTalk Name", "(Read-Only)", 0xa, kTelnetOnly, 4),
    ROW("name-override", 0x980b0025, "Name Override", "alpha-numeric string (32 chars max)", 0x8, kAll, 4),
    ROW("at-zone", 0x18020003, "AppleTalk Zone", "(Read-Only)", 0xa, kTelnetOnly, 4),
    ROW("at-type1", 0x180b0028, "AppleTalk Type 1", "(Read-Only)", 0xa, kTelnetOnly, 4),
    ROW("at-type2", 0x180b0029, "AppleTalk Type 2", "(Read-Only)", 0xa, kTelnetOnly, 4),
    ROW("at-type3", 0x180b002a, "AppleTalk Type 3", "(Read-Only)", 0xa, kTelnetOnly, 4),
    ROW("at-dev-status", 0x18020001, "AppleTalk Status", "(Read-Only)", 0xa, kTelnetOnly, 4),

    // DLC/LLC.
    ROW("dlc/llc-config", 0x08090002, "DLC/LLC Config", "0 to disable, 1 to enable", 0x9, kAll, 5),
    ALIAS("dlc/llc", 0x08090002, 0x9, kAll, 5),
    ADV("strict-8022", 0x88040004, "Strict 802.2", "0 to disable, 1 to enable", 0x8, kAll, 5),

    // Other.
    ROW("panic-behavior", 0x89310001, "Panic Behavior",
        "DUMP_AND_REBOOT, JUST_REBOOT,\n"
        "DUMP_AND_HALT, JUST_HALT, FULL_DUMP_AND_REBOOT, \n"
        "FULL_DUMP_AND_HALT", 0x1, kAll, 13),
    ROW("lcb", 0x880b0040, "LCB", "0 to disable, 1 to enable", 0x200, kAll, 13),
    ROW("scan-idle-timeout", 0x88401003, "Scan Idle Timeout", "integer (1..3600) seconds", 0x40, kAll, 13),
    ROW("mfp-config", 0x48400006, "MFP Config", "0 to disable, 1 to enable", 0x40, kAll, 13),
    ROW("web-scan-config", 0x88405001, "Web Scan", "0 to disable, 1 to enable", 0x40, kAll, 13),
    ROW("scan-email-config", 0x88404001, "Scan to E-mail", "0 to disable, 1 to enable", 0x40, kAll, 13),
    ROW("usb-mode", 0x080b0044, "USB Mode", "AUTO, UNIDIR, BIDIR, MLC", 0x80, kAll, 13),
    ROW("status-page-lang", 0x88410003, "Status Page Language", "AUTO, PCL, PS, ASCII, GL2", 0x8, kAll, 13),
    // Prints a page when saved (1 the configuration page and the security report, 3 the
    // protocol page, 24 the security report); a request, never listed or exported.
    ALIAS("print-config-page", 0x48410000, 0x8, kTelnetOnly, kNone),
    ROW("link-type", 0x084b000a, "Link Type", "AUTO, 100FULL, 100HALF, 10FULL, 10HALF", 0x40000, kAll, 13),
    ROW("hw-acclrn-conf", 0x8843001a, "Hardware Acceleration", "0 to disable, 1 to enable", 0, kAll, 13),
    ROW("laa", 0x104b000c, "LAA", "hexadecimal string (exactly 12 chars)", 0x400000, kTelnetOnly, 13),
    ROW("job-timeout", 0x080b0043, "Job timeout", "integer (30..4294967295) seconds, 0 - default (270 seconds)", 0x80, kTelnetOnly, 13),
    ROW("xml-services-conf", 0x88510001, "ZK XML Services", "0 to disable, 1 to enable", 0, kTelnetOnly, 13),
    ROW("vemt-services-conf", 0x88300023, "VEMT Services", "0 to disable, 1 to enable", 0, kTelnetOnly, 13),
    ROW("ws-discovery-conf", 0x88530000, "WS Discovery", "0 to disable, 1 to enable", 0, 0x30, 13),
    ROW("rtc-enforce", 0x88430030, "RTC Enforce", "0 to disable, 1 to enable", 0, kAll, 13),

    // Support.
    ROW("support-contact", 0x98300002, "Support Contact", "alpha-numeric string (255 chars max)", 0, kAll, 12),
    ALIAS("support-name", 0x98300002, 0, kAll, 12),
    ROW("support-number", 0x98300003, "Support Number", "alpha-numeric string (255 chars max)", 0, kAll, 12),
    ROW("support-url", 0x98300004, "Support URL", "alpha-numeric string (255 chars max)", 0, kAll, 12),
    ROW("tech-support-url", 0x98300005, "Tech Support URL", "alpha-numeric string (255 chars max)", 0, kAll, 12),

    // No page.
    ROW("tftp-parameter-attribute", 0x08012016, "TFTP Parameter Attribute", "TFTP-RW, MANUAL-RO, TFTP-RO", 0, kAll, kNone),
    ADV("upgrade", 0x18012017, "", "", 0, kTftpOnly, kNone),

    {nullptr, CLI_OP_END, 0, 0, "", "", 0, CLI_PKG_NOADMIN, kAll, 0, "", kNone},
};

// Gives the size of the table including the closing row with the null keyword, so the usable rows
// are 0 to the result minus 2. A loop that runs up to the full count has to check for the null
// keyword before it compares or prints it; the parser avoids the question by stopping at that row
// instead of counting.
extern "C" int cliTableRows(void) {
    // The array has no written size, so its length is known only where the initializer is visible.
    // With just an unsized extern declaration in view, sizeof would not compile, which is why the
    // count is offered as a function. It is worked out at compile time and follows the table when
    // rows are added or removed.
    return int(sizeof pell_command_line_table / sizeof pell_command_line_table[0]);
}
