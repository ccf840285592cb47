// The syslog message table and the formatting of one datagram. Templates are filled from
// typed arguments by our own formatter: a caller's text is never used as a format.
// Private to config/syslog/: included by its own files and tests only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace syslogc {

enum : int {
    kMessageCount = 79,
    kMaxDatagram = 512,
    kLatestMessageChars = 254,
    kCutChars = 30,
    kMaxArgs = 4,
};

struct SyslogMsg {
    uint32_t word;  // severity in bits 0-2, latest-message flag in bit 31
    const char* text;
};
extern const SyslogMsg sSyslogMsg[kMessageCount];
constexpr uint32_t kLatestFlag = 0x80000000u;
inline int severityOf(int index) { return int(sSyslogMsg[index].word & 7u); }
inline bool isLatest(int index) { return (sSyslogMsg[index].word & kLatestFlag) != 0; }

// One template argument: a text (copied), or a number for a "%d".
struct SyslogArg {
    SyslogArg() = default;
    SyslogArg(const char* t) : text(t ? t : "") {}
    SyslogArg(std::string t) : text(std::move(t)) {}
    SyslogArg(int n) : isNumber(true), number(n) {}
    std::string text;
    bool isNumber = false;
    long number = 0;
};

extern const char* const sSyslogDeviceType[8];
extern const char* const sSyslogDeviceAction[8];
extern const char* const sSyslogDeviceStat[8];

// The datagram for a message: header, body, the long-text short form, the 512-byte cut and
// control bytes replaced by "|". `bodyStart` receives where the text after the header begins.
std::string formatMessage(int facility, int index, int ports, int port, int kind,
                          const SyslogArg (&args)[kMaxArgs], size_t* bodyStart);

}  // namespace syslogc
