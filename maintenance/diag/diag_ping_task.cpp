// Task "tDiagAppPing": one ping with the keys' settings, its results published in the result
// keys (which only this task may write) and, when asked, printed.
#include <cerrno>

#include "config/dm/dm.h"
#include "config/keys/diag_keys.h"
#include "maintenance/diag/diag.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/sockets/sockets.h"

namespace diag {

namespace {

// Runs a ping in a task of its own. startPing spawns it; stopPing sets g_stop, which runPing is
// given, and polls g_active until the task clears it. The task reads its settings from the keys
// once, runs the ping, publishes the totals and only then prints. g_active covers the printing
// too, so a new start waits for the old report.
constexpr int kEndWaitSeconds = 45;   // a stopped ping may still be printing its report

std::atomic<bool> g_stop{false};
std::atomic<bool> g_active{false};

PingRequest requestOfKeys() {
    PingRequest r;
    r.ipv6 = dmGetUint32D(cKeyDaPingDestType, 0, 0) == 1;
    r.count = dmGetUint32D(cKeyDaPingCount, 4, 0);
    r.timeoutSeconds = dmGetUint32D(cKeyDaPingTimeout, 1, 0);
    r.size = dmGetUint32D(cKeyDaPingPacketSize, kDefaultPacketSize, 0);
    // This follows the IPv6 setting because the upper limit depends on the kind of destination.
    if (r.size < kMinPacketSize || r.size > maxPacketSize(r.ipv6 ? 1 : 0)) {
        // Set for the other kind of destination: the default is used and shown.
        r.size = kDefaultPacketSize;
        dmSetUint32(cKeyDaPingPacketSize, r.size, 0);
    }
    if (r.ipv6) {
        char text[48] = {};
        dmGetString(cKeyDaPingDestinationIPv6, text, sizeof text, 0);
        r.destination = text;
    } else {
        uint32_t address = 0;
        dmGetIpAddr(cKeyDaPingDestinationIP, &address, 0);
        char text[vx::INET_ADDR_LEN] = {};
        vx::in_addr a{address};
        vx::inet_ntoa_b(a, text);
        // Address 0 becomes an empty destination, for which pingTask logs an error and never calls
        // runPing.
        r.destination = address ? text : "";
    }
    return r;
}

// Only the two packet counts are capped at 65535; loss and average use the full totals and round
// down. Sent 3, received 2 gives 1 * 100 / 3 = 33 percent. Nothing sent or nothing received gives
// 0 instead of a division by zero.
void publish(const PingTotals& t) {
    const uint32_t lost = t.sent - t.received;
    const uint32_t values[][2] = {
        {cKeyDaPingPacketsSent, t.sent > 65535 ? 65535 : t.sent},
        {cKeyDaPingPacketsReceived, t.received > 65535 ? 65535 : t.received},
        {cKeyDaPingPercentLost, t.sent ? lost * 100 / t.sent : 0},
        {cKeyDaPingRttMin, t.received ? t.minimum : 0},
        {cKeyDaPingRttMax, t.received ? t.maximum : 0},
        {cKeyDaPingRttAverage, t.received ? t.total / t.received : 0},
    };
    for (const auto& v : values)
        if (dmSetUint32(v[0], v[1], 0) < 0)
            logError(__LINE__, "result 0x%08x not set (0x%x)", unsigned(v[0]), unsigned(errno));
}

int pingTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
             intptr_t) {
    setPingTask(taskIdSelf());
    const PingRequest request = requestOfKeys();
    // Zeroes the result keys, so the previous ping's figures don't stand while this one runs.
    publish(PingTotals{});
    std::vector<PingReply> replies;
    PingTotals totals;
    if (request.destination.empty() || !runPing(request, g_stop, &replies, &totals))
        logError(__LINE__, "ping to \"%s\" not possible (0x%x)", request.destination.c_str(), unsigned(errno));
    publish(totals);
    setPingTask(0);
    logInfo(__LINE__, "ping %s: sent %u received %u", request.destination.c_str(), unsigned(totals.sent),
            unsigned(totals.received));
    if (dmGetUint32D(cKeyDaPingPrintResults, 1, 0) == 0 && request.count != 0)
        printLines(pingReport(request, replies, totals));
    // Read before g_active is cleared: after that, startPing may set g_stop back to false, and a
    // stopped ping would look like one that ended by itself.
    const bool stopped = g_stop.load();
    g_active.store(false);
    // A ping that ended by itself returns the application to idle; a stopped one is the
    // application's to finish.
    if (!stopped && dmSetUint32(cKeyDaExecute, 1, 0) < 0)
        logError(__LINE__, "execute key not reset (0x%x)", unsigned(errno));
    return 0;
}

}  // namespace

bool pingRunning() { return g_active.load(); }

void stopPing() {
    g_stop.store(true);
    for (int waited = 0; g_active.load() && waited < kEndWaitSeconds * 10; ++waited)
        taskDelay(sysClkRateGet() / 10);
    if (g_active.load()) logError(__LINE__, "the ping task did not end");
}

void startPing() {
    if (g_active.load()) stopPing();
    // The old task outlived the wait. g_stop stays set, so it can still end, and no second task is
    // started beside it.
    if (g_active.load()) return;
    g_stop.store(false);
    // Set before the spawn, since a task that finished quickly would otherwise have its cleared
    // flag overwritten with true.
    g_active.store(true);
    if (taskSpawn("tDiagAppPing", kPriority, 0, kStack, pingTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) <= 0) {
        g_active.store(false);
        logError(__LINE__, "ping task not started (0x%x)", unsigned(errno));
    }
}

}  // namespace diag
