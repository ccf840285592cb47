// rsyslogd as the syslog server of the tests, in the test program's own network namespace.
#pragma once

#include <string>

namespace rsyslogpeer {

// True when the program moved into a namespace of its own before main (needs root).
bool inNamespace();
// Starts rsyslogd on 127.0.0.1:514 with a configuration of its own; true once it logs.
bool start();
void stop();
// Everything logged so far, one "fromhost;pri;facility;severity;rawmsg" line a message.
std::string logText();

}  // namespace rsyslogpeer
