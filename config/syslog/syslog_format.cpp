// The message table and the datagram formatter.
#include "config/syslog/syslog_format.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace syslogc {

namespace {
// Builds the text of one datagram from a message number, a port, a device kind and up to four
// arguments. formatMessage writes the priority, the port prefix and the device word, then fills
// the row's template, or falls back to shortened arguments when the result would be too long. It
// keeps no state, so equal input gives equal text, which the client relies on to recognise
// repeats. The start of the body is handed back so that the caller can strip the header.
constexpr uint32_t L = kLatestFlag;
}

// The position of a row is the message number callers pass, so rows must keep their places. Rows
// 35 to 41 are plain "%s" at severities 0 to 6: number 39 sends any text at severity 4. The number
// beside each text is the severity, with kLatestFlag added where a row is marked.
const SyslogMsg sSyslogMsg[kMessageCount] = {
    {7, "???????"},
    {7, "unknown"},
    {4 | L, "powered up"},
    {6, "image dump to %s in \"%s\""},
    {3, "image dump to %s failed with TFTP error %d: \"%s\""},
    {3 | L, "config file error line: %d %s"},
    {5, "connection from %s denied due to access failure"},
    {6, "connection with %s aborted "},
    {4, "status change"},
    {6 | L, "ready to %s"},
    {6 | L, "%s"},
    {6 | L, "not ready to %s"},
    {6 | L, "busy with other I/O: %s"},
    {3 | L, "offline or intervention needed"},
    {3 | L, "paper problem"},
    {3 | L, "paper out"},
    {3 | L, "paper jam"},
    {4 | L, "toner/ink low"},
    {3 | L, "page punt"},
    {3 | L, "memory out"},
    {3 | L, "cover/door open"},
    {3 | L, "output full"},
    {3 | L, "error: %d"},
    {2 | L, "peripheral fatal error: %d"},
    {2 | L, "network peripheral interface fatal error: %d"},
    {6, "interface reconfigured"},
    {3 | L, "TFTP config file fetch from %s failed with TFTP error %d: \"%s\""},
    {6 | L, "system name changed"},
    {4 | L, "peripheral is disconnected"},
    {7, "connection open from %s"},
    {7, "connection with %s closed due to %s"},
    {7, "connection from %s refused because not ready to %s"},
    {7, "connection from %s refused because already connected to %s"},
    {7, "syslog started"},
    {7, "syslog ended"},
    {0, "%s"}, {1, "%s"}, {2, "%s"}, {3, "%s"}, {4, "%s"}, {5, "%s"}, {6, "%s"},
    {7, "%s %s %s %s"},
    {6, "configuration change %s"},
    {6, "password attempt failed from %s"},
    {6, "authentication failed from %s"},
    {6, "peripheral low-power state"},
    {6, "registered system name %s with WINS server %s"},
    {4, "failed to register system name %s with primary WINS server %s"},
    {4, "failed to register system name %s with secondary WINS server %s"},
    {4, "failed to register default system name %s with WINS server"},
    {4, "WINS: unable to change present system name to default system name %s, system busy"},
    {4, "WINS: unable to change present system name to default system name %s, system name "
        "configured by %s server"},
    {4, "WINS: registration successful, inconsistency with ZJ database and WINS server "
        "database."},
    {6, "error cleared"},
    {6 | L, "ready to %s"},
    {3, "IPv6 error: %s %s %s"},
    {4, "IPv6 warning: %s %s %s"},
    {6 | L, "Security: Security Configuration modified through the use of %s by %s"},
    {4, "Security IPsec: enabled"},
    {4, "Security IPsec: disabled"},
    {6, "Security Kerberos info: %s %s %s"},
    {4, "Security Kerberos warning: %s %s %s"},
    {3, "Security Kerberos error: %s %s %s %s"},
    {6 | L, "Security: Snmpv3 user account name is created"},
    {6 | L, "Security: Snmpv3 user account name is deleted"},
    {6 | L, "Security: Snmpv1/v2 set community name is set"},
    {6 | L, "Security: Snmpv1/v2 set community name is not set"},
    {6 | L, "Security: Snmpv1/v2 get community name is set"},
    {6 | L, "Security: Snmpv1/v2 get community name is not set"},
    {6 | L, "Security: Admin password changed"},
    {6 | L, "Security: New user name is created for 802.1x authentication"},
    {6, "Security: CA certificate modified"},
    {6, "Security: Tessalink certificate modified"},
    {4, "Security: Identity certificate installed"},
    {4, "Security: Identity certificate deleted"},
    {4, "Security: CA certificate installed"},
    {4, "Security: CA certificate deleted"},
    {4, "Security: Security settings reset"},
};

// This table and the two below share one index, the device kind: 2 gives "printer", "print" and
// "printing". Each has eight entries to match the "& 7" mask used at lookup.
const char* const sSyslogDeviceType[8] = {"???",        "(unknown)",  "printer", "plotter",
                                          "scanner",    "peripheral", "instrument", "server"};
const char* const sSyslogDeviceAction[8] = {"???",  "(unknown)", "print", "plot",
                                            "scan", "run",       "run",   "run"};
const char* const sSyslogDeviceStat[8] = {"???",      "(unknown)", "printing", "plotting",
                                          "scanning", "running",   "running",  "running"};

namespace {

std::string argText(const SyslogArg& a) {
    return a.isNumber ? std::to_string(a.number) : a.text;
}

// A number for "%d": a number argument as it is, a text one by its leading digits.
long argNumber(const SyslogArg& a) {
    // A text that does not start with a number gives 0; "12ab" gives 12.
    return a.isNumber ? a.number : std::strtol(a.text.c_str(), nullptr, 10);
}

// "%s" and "%d" take the next argument; "%%" is a percent sign; the filled text is data.
std::string fill(const char* tmpl, const SyslogArg (&args)[kMaxArgs]) {
    // Arguments are appended and not scanned again, so a percent sign inside one stays as it is.
    // Example: "config file error line: %d %s" with 12 and "bad" gives "config file error line: 12
    // bad".
    std::string out;
    int next = 0;
    for (const char* p = tmpl; *p; ++p) {
        // A percent sign at the very end has no letter after it and is copied as it stands.
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        char c = *++p;
        if (c == 's' || c == 'd') {
            // A placeholder beyond the last argument leaves nothing in the text.
            if (next < kMaxArgs) {
                const SyslogArg& a = args[next++];
                out += c == 's' ? argText(a) : std::to_string(argNumber(a));
            }
        } else {
            // An unknown letter is kept with its percent sign and takes no argument.
            out += c == '%' ? "%" : std::string("%") + c;
        }
    }
    return out;
}

// Exactly kCutChars characters: cut, or padded on the left as "%30.30s" does.
std::string cut30(const std::string& text) {
    std::string t = text.substr(0, kCutChars);
    // substr returns at most kCutChars characters, so the subtraction cannot go below zero.
    return std::string(kCutChars - t.size(), ' ') + t;
}

}  // namespace

std::string formatMessage(int facility, int index, int ports, int port, int kind,
                          const SyslogArg (&args)[kMaxArgs], size_t* bodyStart) {
    // Ports count from 0 inside and from 1 in the text: port 0 shows as "Port [1]: ", and only
    // when there are two or more ports.
    const std::string prefix = ports >= 2 ? "Port [" + std::to_string(port + 1) + "]: " : "";
    std::string out;
    // Message 0 is free text: it ignores its table row and the device kind, uses only the first
    // argument and has severity 7. With facility 6 the priority is 6 * 8 + 7, so "hello" becomes
    // "<55> server: hello".
    if (index == 0) {
        out = "<" + std::to_string(facility * 8 + 7) + "> " + prefix + "server:";
        // One more than the size, to step over the blank added before the text. With an empty text
        // this equals the final length.
        if (bodyStart) *bodyStart = out.size() + 1;
        const std::string text = argText(args[0]);
        if (out.size() + 1 + text.size() >= size_t(kMaxDatagram))
            out += " (Error: String too long) " + cut30(text) + "...";
        else
            out += " " + text;
    } else {
        // Facility and severity share one number: facility 6 and severity 4 give 52.
        const int pri = facility * 8 + severityOf(index);
        out = "<" + std::to_string(pri) + "> " + prefix + sSyslogDeviceType[kind & 7] + ": ";
        if (bodyStart) *bodyStart = out.size();
        // An estimate on the high side: the placeholders are still counted, and so are arguments
        // the template does not use. A text that would just fit can therefore take the shortened
        // form.
        size_t total = out.size() + std::strlen(sSyslogMsg[index].text);
        for (const SyslogArg& a : args) total += argText(a).size();
        if (total >= size_t(kMaxDatagram)) {
            // The template goes in unfilled, with its "%s" visible, and all the arguments follow,
            // each cut or padded to kCutChars; an empty one becomes blanks.
            out += sSyslogMsg[index].text;
            for (const SyslogArg& a : args) out += " " + cut30(argText(a)) + "...";
        } else {
            out += fill(sSyslogMsg[index].text, args);
        }
    }
    // The shortened form has no length check of its own, so the limit is enforced here.
    if (out.size() > size_t(kMaxDatagram)) out.resize(kMaxDatagram);
    // Line breaks and other control characters become "|", which keeps the datagram on one line.
    // Each byte is replaced by one byte, so the length and bodyStart stay valid. The cast is
    // needed because isprint is undefined for negative values.
    for (char& c : out)
        if (!isprint(static_cast<unsigned char>(c))) c = '|';
    return out;
}

}  // namespace syslogc
