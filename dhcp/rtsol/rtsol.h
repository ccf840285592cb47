// Router solicitation on the LAN interface: task "tRtSol", started and stopped by the IPv6
// configuration manager. Included by ipconfig/ and the folder's tests.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
// Starts "tRtSol" with an argument string ("[-d] [-D] [-1] [-m DELAY] IFNAME"): 0 or -1.
int rtsolStart(const char* arguments);
// Asks the running task to end: 0, or -1 when it does not run or cannot be told.
int rtsolStop(void);
// Who is told, with the interface's name, that three solicitations went unanswered (the IPv6
// manager, before it starts the task).
typedef int (*RtsolFinished)(const char* ifName);
void rtsolSetFinished(RtsolFinished finished);
}

namespace rtsol {

enum State { kIdle = 0, kDelay = 1, kProbe = 2, kDown = 3, kTentative = 4 };
constexpr int kMaxSolicitations = 3;
constexpr int64_t kProbeMs = 4000, kDownMs = 1000, kDownLongMs = 60000, kNever = INT64_MAX;

// One interface's solicitation state; the task drives it with the time and the link state.
struct Interface {
    State state = kDown;
    int probes = 0;
    int downChecks = 0;
    int64_t expiry = 0;   // ms
    bool active = false;  // the link's last status
    int64_t mobileDelayMs = 0;   // mobile-node mode: the IDLE interval; 0 off
};

// The task's argument string: options and the interface.
struct Options {
    std::string name;
    int logLevel = 0x1f;   // -d 0x7f, -D 0xff
    bool once = false;     // -1
    int64_t mobileDelayMs = 0;   // -m SECONDS
};
// False with the message to log when the string cannot be used.
bool parseArguments(const std::string& arguments, Options& out, std::string& error);
// Whether a message of the priority (3 errors, 4 warnings, 6 notices, 7 debugging) is logged.
inline bool logged(int logLevel, int priority) { return (logLevel >> priority) & 1; }

// What an expired timer asks of the task.
enum Action { kNothing = 0, kSend = 1, kReport = 2, kProbeRouters = 3 };
// Runs the interface's timer at now (ms); link: 1 usable, 2 tentative, 0 down;
// random1s: a delay below one second. Sets the next expiry.
Action expire(Interface& i, int64_t now, int link, int64_t random1s);
// A valid advertisement arrived.
void advertised(Interface& i, int64_t now);

}  // namespace rtsol
