// The diagnostics application: its keys, the ping, the embedded network tests with their load
// generators, and the pages it prints.
// Private to maintenance/diag/: included by its own files and tests only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace diag {

// Task bits of cKeyDaTaskToExecute and cKeyDaTaskState.
enum : uint32_t { kTaskPing = 1, kTaskLoopback = 2, kTaskHttp = 4, kTaskSnmp = 8, kTaskBomb = 0x10 };
enum : uint32_t { kStateIdle = 1, kStateEmbedded = 2, kStatePing = 3 };
enum : uint32_t { kDot1xPaused = 1, kDot1xFree = 10 };

constexpr int kPriority = 70, kStack = 8192;
constexpr int kLogModule = 0x49;

// ---- keys (diag_keys.cpp) ----
int createKeys();
// The ping task's identity: the result keys take writes from it only.
void setPingTask(int tid);
// Ping packet-size bounds of a destination type (0 IPv4, 1 IPv6).
uint32_t maxPacketSize(uint32_t destType);
constexpr uint32_t kMinPacketSize = 64, kDefaultPacketSize = 64;

// ---- logging ----
void logError(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logInfo(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- ping (diag_ping.cpp, diag_ping_report.cpp) ----
struct PingReply {
    int rtt = 0;            // milliseconds, or -1 timed out, -2 too short, -3 other ICMP type
    int length = 0;         // data bytes of the reply (the ICMP type for -3)
    int ttl = 0;
    std::string from;       // at most 46 characters
};
constexpr int kReplyRecords = 100;
struct PingTotals {
    uint32_t sent = 0, received = 0, minimum = 0, maximum = 0, total = 0;
};
struct PingRequest {
    bool ipv6 = false;
    std::string destination;   // the address as text
    uint32_t count = 4;        // 0: until stopped
    uint32_t size = 64;        // data bytes of each request
    uint32_t timeoutSeconds = 1;
};
// Sends the echo requests and collects the replies (at most kReplyRecords are kept) until the
// count is reached or stop is set; false when the socket or the address is unusable.
bool runPing(const PingRequest& request, const std::atomic<bool>& stop,
             std::vector<PingReply>* replies, PingTotals* totals);
// The printed report's lines.
std::vector<std::string> pingReport(const PingRequest& request,
                                    const std::vector<PingReply>& replies,
                                    const PingTotals& totals);
// The task: starts a ping of the keys' settings ("tDiagAppPing"), stops the running one.
void startPing();
void stopPing();
bool pingRunning();

// ---- printing (diag_print.cpp) ----
// Prints the lines as one job on "/dev/hlio/print.0"; false when the printer is not ready or
// the channel fails.
bool printLines(const std::vector<std::string>& lines);

// ---- embedded tests (diag_embedded.cpp, diag_loads.cpp) ----
struct Counters {
    std::atomic<uint32_t> loopSent{0}, loopDelayed{0}, loopLongestMs{0};
    std::atomic<uint32_t> httpIssued{0}, httpFailed{0};
    std::atomic<uint32_t> snmpIssued{0}, snmpFailed{0}, snmpRetried{0};
    std::atomic<uint32_t> bombChecks{0}, bombFailed{0};
    void clear();
};
Counters& counters();
enum RunState : int { kIdle = 0, kRunning = 1, kStopping = 2 };
// A generator's task and run state.
struct Generator {
    const char* name;
    std::atomic<int> state{kIdle};
    int tid = 0;
};
// The four generators: loopback, HTTP, SNMP, print data.
enum { kGenLoopback, kGenHttp, kGenSnmp, kGenBomb, kGenerators };
Generator& generator(int which);
bool generatorsIdle();

// Network set-up and restore around the embedded tests.
bool prepareEmbeddedTests();
void restoreNetwork();
// The TCP/IP switch a restart left off in the middle of a restore is put back.
void finishInterruptedRestore();
void resumeDot1x();

int hwTestJobStart();
void hwTestJobStop();
int httpJobStart();
void httpJobStop();
int snmpJobStart();
void snmpJobStop();
int bombJobStart();
// The print-data job (program, then the good lines): the program text and the ten-line group.
std::string bombProgram();
std::string bombGroup();
constexpr int kBombBlocks = 100, kBombGroupsPerBlock = 100;

std::vector<std::string> embeddedReport(uint32_t hours);

// Waits in ticks; the embedded tests' long waits are divided by the host's time scale.
void scaledDelaySeconds(uint32_t seconds);
uint32_t scaledTicks(uint64_t seconds);

}  // namespace diag
