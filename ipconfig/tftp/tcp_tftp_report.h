// What a TFTP configuration file's run reports, and the line language that runs its lines.
// Included by ipconfig/, by the line language (telnet/cli) that registers its runner, by the
// start-up that hands it over, and by their tests.
#pragma once

#include <cstdint>
#include <string>

#include "config/tm/tm_types.h"

namespace tcpmgr {

// Status codes of the IPv4 warning record raised by a run.
enum : uint32_t {
    kTftpLineTooLong = 0x49, kTftpRefusedKeyword = 0x4a, kTftpUnknownKeyword = 0x4b,
    kTftpInvalidParameter = 0x4c, kTftpAccessFull = 0x4d, kTftpTrapsFull = 0x4e,
    kTftpServerError = 0x4f, kTftpLocalError = 0x50, kTftpPasswordRefused = 0x62,
};
constexpr uint32_t kTftpSessionRefused = 0x901b0000u;

// Where a run's findings go: a status code (0: none) with its text, and a syslog message (39 or
// 40, 0: none) with its text.
struct TftpReport {
    virtual ~TftpReport() = default;
    virtual void raise(uint32_t code, const std::string& text) = 0;
    virtual void syslog(int message, const std::string& text) = 0;
};
// The card's: the IPv4 warning record and the syslog client.
TftpReport& tftpCardReport();

// Runs one line of a file in the session and reports what the file got wrong. The line
// language stands above ipconfig, so the start-up hands its runner over; without one every
// line is an unknown keyword.
using TftpLineRunner = void (*)(tmSession_t session, int number, const std::string& line,
                                bool dropped, TftpReport& report);
void tftpSetLineRunner(TftpLineRunner runner);

}  // namespace tcpmgr
