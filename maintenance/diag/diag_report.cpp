// The pages the diagnostics print: the ping report and the embedded network statistics.
#include <cstdarg>
#include <cstdio>

#include "maintenance/diag/diag.h"

namespace diag {

namespace {

// Builds the diagnostics' pages as lists of strings that carry their own line breaks, since
// printLines adds none between them. pingReport works from the request, replies and totals of one
// ping, while embeddedReport reads the shared counters at the moment of the call. Both format
// their figures through line().
constexpr size_t kLineBytes = 256;

// Text beyond 255 characters is cut, the last byte being kept for the terminator. The attribute
// lets the compiler check the arguments against the format; it sits on a separate declaration
// because GCC doesn't accept it there on a definition.
std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* format, ...) {
    char text[kLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

std::vector<std::string> pingReport(const PingRequest& request, const std::vector<PingReply>& replies,
                                    const PingTotals& totals) {
    std::vector<std::string> out;
    out.push_back(line("Pinging %s with %d bytes of data:\n\n", request.destination.c_str(), int(request.size)));
    for (const PingReply& r : replies) {
        // An rtt of 0 or more is a time in milliseconds; negative values are outcome codes. Times
        // under 10 print as a bound: 7 gives "time<10ms", 10 gives "time=10ms". Any negative code
        // other than -1 and -2 reaches the last branch, where length is printed as the ICMP type.
        if (r.rtt >= 0)
            out.push_back(line("Reply from %s: bytes=%d time%s%dms TTL=%d\n", r.from.c_str(), r.length,
                               r.rtt < 10 ? "<" : "=", r.rtt < 10 ? 10 : r.rtt, r.ttl));
        else if (r.rtt == -1)
            out.push_back("Request timed out.\n");
        else if (r.rtt == -2)
            out.push_back(line("Packet too short (%d bytes).\n", r.length));
        else
            out.push_back(line("Reply with different ICMP type received: %d\n", r.length));
    }
    // The same arithmetic as publish(), but the counts are not capped at 65535, so a long ping can
    // show more here than in the result keys.
    const uint32_t lost = totals.sent - totals.received;
    const uint32_t percent = totals.sent ? lost * 100 / totals.sent : 0;
    const uint32_t average = totals.received ? totals.total / totals.received : 0;
    out.push_back(line("\nPing statistics for %s:\n", request.destination.c_str()));
    out.push_back(line("    Packets: Sent = %d, Received = %d, Lost = %d (%d percent loss)\n", int(totals.sent),
                       int(totals.received), int(lost), int(percent)));
    out.push_back("Approximate round trip times in milliseconds:\n");
    out.push_back(line("    Minimum =  %dms, Maximum = %dms, Average = %dms\n", int(totals.minimum),
                       int(totals.maximum), int(average)));
    return out;
}

std::vector<std::string> embeddedReport(uint32_t hours) {
    Counters& c = counters();
    // Each is loaded once, so the three packet lines agree even if the counters move on meanwhile.
    // The count under 1 second is derived: 100 sent and 3 delayed print 97.
    const uint32_t sent = c.loopSent.load(), delayed = c.loopDelayed.load();
    return {
        "EMBEDDED NETWORK STATISTICS:\n\n",
        line("EXECUTION TIME(%s): %d\n\n", "Hrs", int(hours)),
        "LAN HW TEST:\n",
        line("\t Number of Packets sent: %d\n", int(sent)),
        line("\t Number of Packets received with RTT < 1 second: %d\n", int(sent - delayed)),
        line("\t Number of Packets received with RTT > 1 second: %d\n", int(delayed)),
        "HTTP TEST:\n",
        line("\t Number of GET requests issued: %d\n", int(c.httpIssued.load())),
        line("\t Number of GET requests failed: %d\n\n", int(c.httpFailed.load())),
        "SNMP TEST:\n",
        line("\t Number of GET-NEXT requests issued: %d\n", int(c.snmpIssued.load())),
        line("\t Number of GET-NEXT requests failed: %d\n", int(c.snmpFailed.load())),
        line("\t Number of GET-NEXT requests retried: %d\n\n", int(c.snmpRetried.load())),
        "DATA PATH TEST:\n",
        line("\t Number of Integrity Checks performed: %d\n", int(c.bombChecks.load())),
        line("\t Number of Integrity Checks failed: %d\n", int(c.bombFailed.load())),
    };
}

}  // namespace diag
