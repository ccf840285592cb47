// Task "tDiagApp": the diagnostics application. It owns the state (idle, embedded tests, ping)
// and acts on each change of cKeyDaExecute: a start runs the ping or the embedded network
// tests the task word selects, a stop ends them, restores the network and prints the report.
#include <cerrno>
#include <cstring>

#include "config/attr/attr.h"
#include "config/cardcfg/cardcfg.h"
#include "config/dm/dm.h"
#include "config/keys/diag_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/nm/nm.h"
#include "maintenance/diag/diag.h"
#include "maintenance/maintenance.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/select/select.h"

namespace diag {

namespace {

constexpr uint32_t kWarnPing = 0x85, kWarnEmbedded = 0x86;
constexpr int kBombAckSeconds = 30;      // the print-data load's acknowledgement of a stop
constexpr int kIdleWaitSeconds = 60;     // the generators' end after a stop
constexpr const char* kNoNetworkPage =
    "Unable to execute Diagnostics Embedded Tests.\nPlease check the TCP/IP protocol state and the IP address\n";

std::atomic<uint32_t> g_state{kStateIdle};
uint32_t g_embeddedStart = 0;   // ticks
uint32_t g_runHours = 0;
Counters g_counters;
Generator g_generators[kGenerators] = {{"loopback"}, {"http"}, {"snmp"}, {"print data"}};

// The card's status key holds one warning code: the diagnostics' code replaces what it showed
// while a test runs, and that comes back afterwards unless someone else has written meanwhile.
uint32_t g_shownBefore = 0;

bool ourWarning(uint32_t code) { return code == kWarnPing || code == kWarnEmbedded; }

void showWarning(uint32_t code) {
    const uint32_t now = dmGetUint32D(cKeyLanWarningCode, 0, 0);
    if (now == code) return;
    if (!ourWarning(now)) g_shownBefore = now;
    if (code == 0) {
        if (ourWarning(now)) statusWarn(cKeyLanWarningCode, g_shownBefore, 0);
        return;
    }
    statusWarn(cKeyLanWarningCode, code, 0);
}

// The warning first, then the state: a reader that sees the state sees its warning.
void setState(uint32_t state) {
    g_state.store(state);
    showWarning(state == kStateEmbedded ? kWarnEmbedded : state == kStatePing ? kWarnPing : 0);
    if (dmSetUint32(cKeyDaState, state, 0) < 0)
        logError(__LINE__, "state %u not published (0x%x)", unsigned(state), unsigned(errno));
}

// The embedded tests' run time in ticks, at the card's time scale.
uint32_t runTicks() { return scaledTicks(uint64_t(g_runHours) * 3600); }

uint32_t ticksLeft() {
    const uint32_t ran = tickGet() - g_embeddedStart;
    const uint32_t total = runTicks();
    return ran >= total ? 0 : total - ran;
}

bool networkUsable() {
    const uint32_t proto = dmGetUint32D(cKeyBrProtoStateExt, 0, 0);
    uint32_t address = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &address, 0);
    return (proto & BR_PROTO_TCPIP) && address != 0;
}

void requestStop() {
    if (dmSetUint32(cKeyDaExecute, 1, 0) < 0) logError(__LINE__, "stop not requested (0x%x)", unsigned(errno));
}

void startEmbedded(uint32_t tasks) {
    if (!networkUsable()) {
        logError(__LINE__, "embedded tests need TCP/IP and an IPv4 address");
        printLines({kNoNetworkPage});
        requestStop();
        return;
    }
    if (g_state.load() == kStatePing) stopPing();
    g_runHours = dmGetUint32D(cKeyDaLoopbackTimeout, 1, 0);
    counters().clear();
    if (!prepareEmbeddedTests()) {
        setState(kStateIdle);
        requestStop();
        return;
    }
    g_embeddedStart = tickGet();
    setState(kStateEmbedded);
    logInfo(__LINE__, "embedded tests started: tasks 0x%x for %u h", unsigned(tasks), unsigned(g_runHours));
    if (tasks & kTaskLoopback) hwTestJobStart();
    if (tasks & kTaskHttp) httpJobStart();
    if (tasks & kTaskSnmp) snmpJobStart();
    if (tasks & kTaskBomb) bombJobStart();
}

void stopEmbedded() {
    hwTestJobStop();
    httpJobStop();
    snmpJobStop();
    if (generator(kGenBomb).state.load() != kIdle) {
        // The print-data load acknowledges by clearing its bit; a generator held by a printer
        // that takes nothing is not waited for without end.
        dmSetUint32(cKeyDaTaskState, kTaskBomb, 0);
        int waited = 0;
        while ((dmGetUint32D(cKeyDaTaskState, 0, 0) & kTaskBomb) && waited++ < kBombAckSeconds * 10)
            taskDelay(sysClkRateGet() / 10);
        if (dmGetUint32D(cKeyDaTaskState, 0, 0) & kTaskBomb)
            logError(__LINE__, "print-data load did not acknowledge the stop");
    }
    // Each generator ends after its current step (an HTTP request waits up to 30 s); the network
    // is restored only after them.
    for (int waited = 0; !generatorsIdle() && waited < kIdleWaitSeconds * 10; ++waited)
        taskDelay(sysClkRateGet() / 10);
    if (!generatorsIdle()) logError(__LINE__, "a load generator did not end");
    restoreNetwork();
    printLines(embeddedReport(g_runHours));
    counters().clear();
    setState(kStateIdle);
    logInfo(__LINE__, "embedded tests stopped");
}

void processCommand(uint32_t value) {
    const uint32_t state = g_state.load();
    if (value == 0) {
        if (state != kStateIdle && state != kStatePing) {
            logError(__LINE__, "operation not done in this state");
            return;
        }
        const uint32_t tasks = dmGetUint32D(cKeyDaTaskToExecute, 0, 0);
        if (tasks == kTaskPing) {
            startPing();
            if (pingRunning()) setState(kStatePing);
            return;
        }
        if (tasks & (kTaskLoopback | kTaskHttp | kTaskSnmp | kTaskBomb)) {
            startEmbedded(tasks);
            return;
        }
        logError(__LINE__, "no test selected");
        requestStop();
        return;
    }
    if (value == 1) {
        if (state == kStateEmbedded) {
            stopEmbedded();
        } else if (state == kStatePing) {
            stopPing();
            setState(kStateIdle);
        }
        dmSetUint32(cKeyDaTaskToExecute, 0, 0);
        return;
    }
    logError(__LINE__, "mode not supported");
}

int diagApp(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
            intptr_t) {
    if (createKeys() < 0) return -1;
    const int nm = vx::open("/dev/nm", 0, 0);
    if (nm < 0 || nmAddFilter(nm, cKeyDaExecute) < 0) {
        logError(__LINE__, "no subscription to the execute key (0x%x)", unsigned(errno));
        if (nm >= 0) vx::close(nm);
        return -1;
    }
    resumeDot1x();
    finishInterruptedRestore();
    counters().clear();
    setState(kStateIdle);
    for (;;) {
        vx::fd_set readable;
        vx::fdZero(&readable);
        vx::fdSet(nm, &readable);
        const bool embedded = g_state.load() == kStateEmbedded;
        vx::timeval tv{0, 0};
        if (embedded) {
            const uint32_t left = ticksLeft();
            const int rate = sysClkRateGet();
            tv.tv_sec = int(left / uint32_t(rate));
            tv.tv_usec = int(left % uint32_t(rate)) * (1000000 / rate);
        }
        const int n = vx::select(nm + 1, &readable, nullptr, nullptr, embedded ? &tv : nullptr);
        if (n < 0) {
            taskDelay(sysClkRateGet());
            continue;
        }
        if (n == 0) {   // the run time is over: the stop comes as the key's change
            if (dmSetUint32(cKeyDaExecute, 1, 0) <= 0) processCommand(1);
            continue;
        }
        tNotification record;
        if (vx::read(nm, &record, sizeof record) != NM_RECORD_BYTES) continue;
        if (record.key == cKeyDaExecute) processCommand(record.value);
    }
}

}  // namespace

void Counters::clear() {
    for (auto* c : {&loopSent, &loopDelayed, &loopLongestMs, &httpIssued, &httpFailed, &snmpIssued,
                    &snmpFailed, &snmpRetried, &bombChecks, &bombFailed})
        c->store(0);
}

Counters& counters() { return g_counters; }

Generator& generator(int which) { return g_generators[which]; }

bool generatorsIdle() {
    for (const Generator& g : g_generators)
        if (g.state.load() != kIdle) return false;
    return true;
}

uint32_t scaledTicks(uint64_t seconds) {
    const uint32_t scale = ezjTimeScale();
    return uint32_t(seconds * uint64_t(sysClkRateGet()) / (scale ? scale : 1));
}

void scaledDelaySeconds(uint32_t seconds) { taskDelay(int(scaledTicks(seconds))); }

}  // namespace diag

extern "C" {

int diagAppStartUp(void) {
    return taskSpawn("tDiagApp", diag::kPriority, 0, diag::kStack, diag::diagApp, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     0) > 0 ? 0 : -1;
}

int isDiagLoopBackRunning(void) {
    uint32_t tasks = 0;
    if (dmGetUint32(cKeyDaTaskToExecute, &tasks, 0) < 0) {
        diag::logError(__LINE__, "isDiagLoopBackRunning: dmGetUint32 error for cKeyDaTaskToExecute key ");
        return 0;
    }
    return (tasks & diag::kTaskLoopback) ? 1 : 0;
}

int diagAppPrintResults(const char* const* lines, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(lines[i] ? std::string(lines[i]).substr(0, 256) : "");
    return diag::printLines(out) ? 0 : -1;
}

int diagAppPrintMessage(const char* message) { return diagAppPrintResults(&message, 1); }

}  // extern "C"
