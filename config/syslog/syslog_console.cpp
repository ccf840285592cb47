// Debug-console command "syslog": the client's state and counters, and messages sent on
// request, so that the path to a server can be followed from outside the card.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/syslog/syslog_client.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"

using namespace syslogc;

namespace {

// Lets someone at the debug console inspect the client and drive it by hand. syslogCommand splits
// off the verb and either prints the counters, sends through tcpSyslogFormat, writes to the
// device, or stops and starts the client. send and fill take the same path as any other message,
// so filter, rate limit and repeat check apply, and 0 bytes means nothing went out.
constexpr long kFillMax = 4096;

void show() {
    TcpSyslog& s = TcpSyslog::get();
    // The counters are one copy made under the lock; the other figures are read one by one and may
    // be slightly newer.
    const SyslogCounters c = s.counters();
    kkprintf("syslog: state %d ports %d minute %u inminute %u messages %u sent %u duplicates %u rate %u "
             "severity %u disabled %u errors %u missed %u dropped %u\n",
             s.running() ? 1 : 0, s.ports(), unsigned(s.minute()), unsigned(s.inMinute()),
             unsigned(c.messages),
             unsigned(c.sent), unsigned(c.duplicates), unsigned(c.rate), unsigned(c.severity),
             unsigned(c.disabled), unsigned(c.errors), unsigned(s.missedCount()),
             unsigned(c.missedDropped));
}

// Free text through the device, as any task writes it.
int writeDevice(const char* text) {
    int fd = vx::open("/dev/syslog", 0, 0);
    if (fd < 0) {
        kkprintf("syslog: /dev/syslog cannot be opened\n");
        return -1;
    }
    int n = vx::write(fd, text, int(strlen(text)));
    vx::close(fd);
    kkprintf("syslog: sent %d bytes\n", n);
    return 0;
}

// Reads "PORT INDEX" and moves past them.
bool portAndIndex(const char** args, int* port, int* index) {
    int used = 0;
    // "%n" is not counted in the result, so 2 means both numbers were read. The blank before it
    // skips spaces: "0 17 hello" gives used 5 and leaves "hello".
    if (sscanf(*args, "%d %d %n", port, index, &used) < 2) return false;
    *args += used;
    return true;
}

const char kUsage[] =
    "usage: syslog [show] | send PORT INDEX [TEXT] | fill PORT INDEX COUNT [CHAR] | "
    "write TEXT | restart\n";

int syslogCommand(const char* args) {
    // Room for seven characters, the length of "restart", and the terminator. A longer verb needs
    // a larger array and a wider "%7s".
    char verb[8] = {};
    int used = 0;
    if (sscanf(args, "%7s %n", verb, &used) < 1 || strcmp(verb, "show") == 0) {
        show();
        return 0;
    }
    const char* rest = args + used;
    int port = 0, index = 0;
    // When the numbers do not parse, control falls through to the usage text.
    if (strcmp(verb, "send") == 0 && portAndIndex(&rest, &port, &index)) {
        kkprintf("syslog: sent %d bytes\n", tcpSyslogFormat(port, index, std::string(rest)));
        return 0;
    }
    if (strcmp(verb, "fill") == 0 && portAndIndex(&rest, &port, &index)) {
        char* end = nullptr;
        long count = strtol(rest, &end, 10);
        if (end == rest || count < 0 || count > kFillMax) {
            kkprintf("syslog: COUNT is 0 to %ld\n", kFillMax);
            return -1;
        }
        while (*end == ' ') ++end;
        // Only the first character after COUNT is used: "3 ab" gives "aaa", and a bare "3" gives
        // "xxx".
        std::string text(size_t(count), *end ? *end : 'x');
        kkprintf("syslog: sent %d bytes\n", tcpSyslogFormat(port, index, text));
        return 0;
    }
    if (strcmp(verb, "write") == 0) return writeDevice(rest);
    if (strcmp(verb, "restart") == 0) {
        // A start reads the number of printer ports again.
        TcpSyslog::get().tcpSyslogExit();
        // Exit emptied the missed list and this start zeroes the counters, so show prints fresh
        // figures.
        TcpSyslog::get().tcpSyslogInitialize();
        show();
        return 0;
    }
    kkprintf("%s", kUsage);
    return -1;
}

}  // namespace

ZJ_CTOR(registerSyslogCommands) {
    // The verbs are listed here and in kUsage by hand; a new one belongs in both.
    dbgConsoleAddCommand("syslog", "syslog client: show, send, fill, write, restart",
                         syslogCommand);
}
