// The embedded network tests' set-up and restore of the network, and the LAN hardware test
// (task "tHWJobTask"): multicast frames to 224.0.1.60 port 9100 while the driver loops them
// back, each waited for, compared and timed.
//
// What a test run changes and a restart in the middle would keep is recorded in persistent keys
// first (802.1X paused, the TCP/IP switch off for the restore), so that the next start puts it
// back.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "config/cardcfg/cardcfg.h"
#include "config/dm/dm.h"
#include "config/keys/diag_keys.h"
#include "config/keys/dot1x_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/lan_port_keys.h"
#include "maintenance/diag/diag.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

namespace diag {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGroup = "224.0.1.60";
constexpr uint16_t kPort = 9100;
constexpr int kMulticastTtl = 10;
// The first eight bytes of a frame are cleared by frame() and then given the type and the sequence
// number. awaitFrame() drops anything shorter, so it can read bytes 0, 6 and 7 without a further
// check.
constexpr size_t kFrameHeader = 8;
constexpr uint8_t kFrameType = 8;
// An echo this old counts as delayed. It is also the age from which a stop ends the wait: a
// younger frame is still waited for after a stop.
constexpr int kDelayedMs = 1000;
// A frame that has not come back after this long is given up (lost) so that a stop always ends
// the test.
constexpr int kGiveUpMs = 5000;
// setDot1x() waits one second after each busy answer, so it gives up after about half a minute.
constexpr int kBusyRetries = 30;

struct Pattern {
    size_t length;
    uint8_t fill;
};
// The lengths include the eight header bytes, so the fill covers 504, 1016 and 1452 bytes.
// hwTestJob() steps through the entries with "% 3", which has to follow the size of this table.
constexpr Pattern kFrames[] = {{512, 0xaa}, {1024, 0x55}, {1460, 0x99}};

// Set by hwTestJobStop() and polled by the job and by awaitFrame(). The start clears it before the
// task exists.
std::atomic<bool> g_hwStop{false};

// The sequence number goes in high byte first: 0x0102 puts 1 in byte 6 and 2 in byte 7.
// awaitFrame() compares these two bytes, so a late echo of an earlier frame is not taken for the
// current one.
std::vector<uint8_t> frame(int which, uint16_t sequence) {
    std::vector<uint8_t> f(kFrames[which].length, kFrames[which].fill);
    std::memset(f.data(), 0, kFrameHeader);
    f[0] = kFrameType;
    f[6] = uint8_t(sequence >> 8);
    f[7] = uint8_t(sequence);
    return f;
}

// A key that can't be read counts as off, so the job then neither pauses 802.1X nor switches it on
// at its end.
bool dot1xEnabled() {
    uint32_t on = 0;
    return dmGetUint32(cKeyDot1xEnable, &on, 0) >= 0 && on == 1;
}

// Switches 802.1X, trying again while the data manager is busy.
void setDot1x(uint32_t on) {
    for (int i = 0; i < kBusyRetries; ++i) {
        if (dmSetUint32(cKeyDot1xEnable, on, 0) >= 0) return;
        if (errno == S_dm_NO_KEY) return;   // no 802.1X on this card
        taskDelay(sysClkRateGet());
    }
    logError(__LINE__, "802.1X not switched to %u (0x%x)", unsigned(on), unsigned(errno));
}

// Returns a socket that is bound to the port and has joined the group, or -1; a socket that fails
// halfway is closed here, so the caller has nothing to release.
int openSocket() {
    const int fd = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    const int on = 1, ttl = kMulticastTtl;
    // Both reuse options have to be set before bind(), where they take effect; they let the test
    // share port 9100 with another socket that permits it.
    vx::setsockopt(fd, vx::SOL_SOCKET, vx::SO_REUSEADDR, &on, sizeof on);
    vx::setsockopt(fd, vx::SOL_SOCKET, vx::SO_REUSEPORT, &on, sizeof on);
    vx::setsockopt(fd, vx::IPPROTO_IP, vx::IP_MULTICAST_TTL, &ttl, sizeof ttl);
    vx::sockaddr_in local{};
    local.sin_len = sizeof local;
    local.sin_family = vx::AF_INET;
    local.sin_port = vx::htons(kPort);
    // The membership names the card's own address, so the group is joined on that interface.
    uint32_t own = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &own, 0);
    vx::ip_mreq m{};
    m.imr_multiaddr.s_addr = vx::inet_addr(kGroup);
    m.imr_interface.s_addr = own;
    if (vx::bind(fd, reinterpret_cast<vx::sockaddr*>(&local), sizeof local) < 0 ||
        vx::setsockopt(fd, vx::IPPROTO_IP, vx::IP_ADD_MEMBERSHIP, &m, sizeof m) < 0) {
        vx::close(fd);
        return -1;
    }
    return fd;
}

// Waits for the frame of this sequence number; the milliseconds it took, or -1 when lost.
int awaitFrame(int fd, const std::vector<uint8_t>& sent, Clock::time_point at) {
    // The buffer is larger than the longest frame (1460), so an echo that came back too long shows
    // up as a wrong length instead of being cut to a size that fits.
    std::vector<uint8_t> got(2048);
    for (;;) {
        const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count());
        if (ms >= kGiveUpMs || (ms >= kDelayedMs && g_hwStop.load())) return -1;
        vx::fd_set readable;
        vx::fdZero(&readable);
        vx::fdSet(fd, &readable);
        // Waiting in slices of 100 ms brings the loop back to the time limit and the stop flag
        // even when nothing arrives.
        vx::timeval tv{0, 100000};
        if (vx::select(fd + 1, &readable, nullptr, nullptr, &tv) <= 0) continue;
        const long n = vx::recv(fd, got.data(), got.size(), 0);
        // The length is tested first, because the header bytes of a shorter datagram would be left
        // over from an earlier one. Other traffic for the port is skipped without restarting the
        // clock, so it can't lengthen the wait.
        if (n < long(kFrameHeader) || got[0] != kFrameType || got[6] != sent[6] || got[7] != sent[7]) continue;
        // A damaged echo is logged but still counts as returned: its time is reported like that of
        // a good one.
        if (size_t(n) != sent.size() || std::memcmp(got.data(), sent.data(), sent.size()) != 0)
            logError(__LINE__, "RX and TX frames did not match\n");
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count());
    }
}

// Task body of the LAN hardware test: it pauses 802.1X if that was on, sends one frame at a time
// and waits for each echo, then undoes its changes. The slot goes back to idle as the last step,
// so a new start can't overlap with the clean-up.
int hwTestJob(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t) {
    Generator& me = generator(kGenLoopback);
    Counters& c = counters();
    const bool paused = dot1xEnabled();
    if (paused) {
        // The mark is written before the switch goes off. The other way round, a restart between
        // the two would leave 802.1X off with nothing for resumeDot1x() to find.
        dmSetUint32(cKeyDaDot1xMgrStatus, kDot1xPaused, 0);
        setDot1x(0);
    }
    // Without a socket the loop below is skipped, but the 802.1X restore and the return to idle
    // still run.
    const int fd = openSocket();
    if (fd < 0) logError(__LINE__, "loopback socket not opened (0x%x)", unsigned(errno));
    vx::sockaddr_in group{};
    group.sin_len = sizeof group;
    group.sin_family = vx::AF_INET;
    group.sin_port = vx::htons(kPort);
    group.sin_addr.s_addr = vx::inet_addr(kGroup);
    std::minstd_rand random{tickGet()};
    uint16_t sequence = 0;
    for (int which = 0; fd >= 0 && !g_hwStop.load(); which = (which + 1) % 3) {
        const std::vector<uint8_t> f = frame(which, ++sequence);
        // The clock starts before the send, so the time spent in sendto() is part of the measured
        // round trip.
        const Clock::time_point at = Clock::now();
        if (vx::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<vx::sockaddr*>(&group), sizeof group) < 0) {
            logError(__LINE__, "loopback frame not sent (0x%x)", unsigned(errno));
            // A frame that was not sent is not counted in loopSent; the one-second pause keeps a
            // lasting send error from filling the log. The next try uses the next pattern and a
            // new sequence number.
            taskDelay(sysClkRateGet());
            continue;
        }
        c.loopSent.fetch_add(1);
        const int ms = awaitFrame(fd, f, at);
        // An echo after 40 ms changes nothing here; one after 1200 ms counts as delayed and can
        // raise the longest time to 1200; a lost one counts as delayed with 5000.
        if (ms < 0 || ms >= kDelayedMs) {
            c.loopDelayed.fetch_add(1);
            const uint32_t waited = uint32_t(ms < 0 ? kGiveUpMs : ms);
            if (waited > c.loopLongestMs.load()) c.loopLongestMs.store(waited);
        }
        // The gap between frames is random, from 25 to 75 ticks.
        taskDelay(int(25 + random() % 51));
    }
    if (fd >= 0) {
        vx::ip_mreq m{};
        m.imr_multiaddr.s_addr = vx::inet_addr(kGroup);
        dmGetIpAddr(pellKeyTcpConfigIP, &m.imr_interface.s_addr, 0);
        vx::setsockopt(fd, vx::IPPROTO_IP, vx::IP_DROP_MEMBERSHIP, &m, sizeof m);
        vx::close(fd);
    }
    if (paused) {
        // Here the switch comes first and the mark second: a restart in between still finds the
        // mark, and switching 802.1X on twice does no harm.
        setDot1x(1);
        dmSetUint32(cKeyDaDot1xMgrStatus, kDot1xFree, 0);
    }
    me.state.store(kIdle);
    return 0;
}

}  // namespace

// The two settings weigh differently: a failed stand-by of the TCP/IP applications is logged and
// the tests go on, while without the driver's loopback mode the result is false.
bool prepareEmbeddedTests() {
    taskDelay(sysClkRateGet());
    if (dmSetUint32(pellKeyTcpConfigTCPIPState, 0, 0) < 0)
        logError(__LINE__, "TCP/IP applications not put on stand-by (0x%x)", unsigned(errno));
    if (dmSetUint32(cKeyLanLoopback, 1, 0) < 0) {
        logError(__LINE__, "driver not put in loopback mode (0x%x)", unsigned(errno));
        return false;
    }
    scaledDelaySeconds(30);
    return true;
}

// Blocks its caller through both delays, since the driver restart and the TCP/IP switch each get
// their own waiting time.
void restoreNetwork() {
    logInfo(__LINE__, "restoring the network");
    // The loopback key is 0 before the driver is restarted, so the restarted driver finds the
    // normal mode.
    dmSetUint32(cKeyLanLoopback, 0, 0);
    if (fpRestartLanDriver() < 0) logError(__LINE__, "no LAN-port driver to restart");
    scaledDelaySeconds(30);
    // Noted before the switch goes off: a restart in the next minute finds it and turns it on.
    dmSetUint32(cKeyDaNetworkRestore, 1, 0);
    // Only the TCP/IP bit is cleared; the switches of the other protocols in the same word stay as
    // they are.
    dmSetUint32(cKeyBrProtoStateExt, dmGetUint32D(cKeyBrProtoStateExt, 0, 0) & ~uint32_t(BR_PROTO_TCPIP), 0);
    logInfo(__LINE__, "TCP/IP off for the restore");
    scaledDelaySeconds(60);
    // The word is read again rather than kept from before the delay, so a change made to another
    // protocol during that minute is not overwritten.
    dmSetUint32(cKeyBrProtoStateExt, dmGetUint32D(cKeyBrProtoStateExt, 0, 0) | BR_PROTO_TCPIP, 0);
    dmSetUint32(cKeyDaNetworkRestore, 0, 0);
    logInfo(__LINE__, "network restored");
}

// For use at start-up. Setting the bit again is harmless, so this also fits a restart that came
// after TCP/IP was back on but before the mark was cleared.
void finishInterruptedRestore() {
    if (dmGetUint32D(cKeyDaNetworkRestore, 0, 0) != 1) return;
    logInfo(__LINE__, "TCP/IP switched on again after a restart during a network restore");
    dmSetUint32(cKeyBrProtoStateExt, dmGetUint32D(cKeyBrProtoStateExt, 0, 0) | BR_PROTO_TCPIP, 0);
    dmSetUint32(cKeyDaNetworkRestore, 0, 0);
}

// The counterpart for 802.1X. An unreadable mark reads as kDot1xFree, so 802.1X is switched on
// only when a pause was really recorded.
void resumeDot1x() {
    if (dmGetUint32D(cKeyDaDot1xMgrStatus, kDot1xFree, 0) != kDot1xPaused) return;
    logInfo(__LINE__, "802.1X enabled again after a restart during a loopback test");
    setDot1x(1);
    dmSetUint32(cKeyDaDot1xMgrStatus, kDot1xFree, 0);
}

// Returns the task id, or -1 when the slot is not idle or the task can't be spawned. The
// compare-and-exchange lets one of two simultaneous callers through, and a job that is still
// stopping refuses a new start.
int hwTestJobStart() {
    Generator& g = generator(kGenLoopback);
    int idle = kIdle;
    if (!g.state.compare_exchange_strong(idle, kRunning)) return -1;
    // Cleared before the spawn: the new task could otherwise run at once, see the stop of the
    // previous run and end.
    g_hwStop.store(false);
    g.tid = taskSpawn("tHWJobTask", kPriority, 0, kStack, hwTestJob, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // No task exists to give the slot back, so it is released here; otherwise every later start
    // would be refused.
    if (g.tid <= 0) g.state.store(kIdle);
    return g.tid > 0 ? g.tid : -1;
}

// Asks for the stop and returns at once; the state stays kStopping until the job has cleaned up.
// When nothing is running the exchange fails and the flag is left alone.
void hwTestJobStop() {
    int running = kRunning;
    if (generator(kGenLoopback).state.compare_exchange_strong(running, kStopping)) g_hwStop.store(true);
}

}  // namespace diag
