// Task "pellTCPMGR": change records of the system manager's commands, of the applications'
// registrations and acknowledgements and of the settings the stack takes, turned into the
// state protocol and into configurations of the interface.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/acquisition/tcp_acquisition.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "ipconfig/manager/tcp_state_protocol.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "platform/os/wait_backoff.h"
#include "services/sysmgr/sysmgr.h"
#include "services/zk/zk.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/tm_keys.h"

using namespace tcpmgr;

namespace {

constexpr int kLogModule = 0x50;   // "TCP Config Mgr"
constexpr uint32_t kManagerKind = 4;
constexpr int kTaskPriority = 70, kTaskStack = 8192;
constexpr uint32_t kInterfaceUp = 3;
constexpr uint32_t kAckWaitSeconds = 5;
constexpr uint32_t kManualSettleMs = 1000;
constexpr int kSessionAttempts = 4;
constexpr uint32_t kResponseBytes = 8;

const uint32_t kTaskKeys[] = {0x88012019u, pellKeyFpStateToggle, pellKeyTcpConfigSysName,
                              cKeyTcpDomainName, cKeyTcpMss, cKeyTcpMultTcpConn, 0x0801103eu,
                              0x080b0003u, cKeyTcpMgrCommand, cKeyBrProtoStateExt};

uint32_t scaledTicks(uint32_t ms) {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    return uint32_t(uint64_t(ms) * uint32_t(sysClkRateGet()) / 1000u / scale);
}

void delayMs(uint32_t ms) {
    const uint32_t ticks = scaledTicks(ms);
    taskDelay(int(ticks ? ticks : 1));
}

class TaskPort : public TcpStatePort {
public:
    uint32_t responseKey = SYSMGR_KEY_RESPONSE;
    brantle_resource_t* events = nullptr;
    bool interfaceSubscribed = false;
    bool sessionStatusSubscribed = false;

    uint32_t state() override { return dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0); }
    void setState(uint32_t s) override { dmSetUint32(pellKeyTcpConfigTCPIPState, s, 0); }
    void answer(uint32_t code) override {
        uint8_t r[kResponseBytes];
        const uint32_t key = cKeyTcpMgrCommand;
        std::memcpy(r, &code, 4);
        std::memcpy(r + 4, &key, 4);
        // The same answer twice must still reach the system manager.
        uint8_t zero[kResponseBytes] = {};
        dmSetStruct(responseKey, zero, sizeof zero, 0);
        if (dmSetStruct(responseKey, r, sizeof r, 0) < 0) tcpMgrLog("tcpMgr: answer not written");
    }
    bool ipv4Enabled() override { return dmGetUint32D(0x08090003u, 1, 0) == 1; }
    uint32_t interfaceState() override { return dmGetUint32D(pellKeyInterfaceState, 0, 0); }
    uint32_t address() override {
        uint32_t a = 0;
        dmGetIpAddr(pellKeyTcpConfigIP, &a, 0);
        return a;
    }
    bool dhcpInProgress() override {
        return g_tcpDhcpRoutines.inProgress && g_tcpDhcpRoutines.inProgress() != 0;
    }
    void stopAcquisition(tmSession_t s) override { tcpStopConfig(s, nullptr); }
    void removeAddress(tmSession_t s) override {
        if (changeToAuto(s) != 0) tcpMgrLog("tcpMgr: the interface address was not removed");
    }
    void clearAddressInSession() override {
        tcpConfigureStackIP(0, 0, 0, dmGetUint32D(cKeyTcpMethod, TCP_METHOD_NONE, 0));
    }
    void setConfiguredBy(uint32_t m) override { dmSetUint32(cKeyTcpConfiguredBy, m, 0); }
    void switchIPv4(bool on) override { ifConfigSetIPv4Proto(on ? 1 : 0); }
    void startupSequence() override { tcpStartupSequence(); }
    void subscribeInterface() override {
        if (interfaceSubscribed) return;
        if (zkEventRegister(events, pellKeyInterfaceState) == ZK_ST_OK)
            interfaceSubscribed = true;
    }
    bool autoConfigChange(tmSession_t s) override { return autoConfigChangeNecessary(s) != 0; }
    void applySession(tmSession_t s) override;
    uint32_t reconfigPending(tmSession_t s) override {
        uint32_t v = 0;
        tmGetValue(s, cKeyTcpReconfigPending, &v, 4, 0, 0);
        return v;
    }
    void clearReconfigPending(tmSession_t s) override {
        const uint32_t zero = 0;
        tcpMgrStageInternal(s, cKeyTcpReconfigPending, &zero, 4, 0, false);
    }
    uint32_t method() override { return dmGetUint32D(cKeyTcpMethod, TCP_METHOD_NONE, 0); }
    void manualDelay() override { delayMs(kManualSettleMs); }
    void log(const char* text) override { tcpMgrLog(text); }
};

struct Manager {
    TaskPort port;
    TcpStateProtocol engine{port, scaledTicks(kAckWaitSeconds * 1000)};
    std::mutex lock;   // the engine, for the diagnostic walk from other tasks
    int task = 0;
    bool boot = true;
    std::atomic<bool> serving{false};   // registered and taking sessions
};

// Made by the start task; the console and other tasks look at it at any time.
std::atomic<Manager*> g_manager{nullptr};

void TaskPort::applySession(tmSession_t s) {
    doReconfig(s, g_manager && g_manager.load()->engine.bootState() ? 1 : 0);
}

void handleCommand(Manager& m) {
    uint8_t record[16] = {};
    if (dmGetStruct(cKeyTcpMgrCommand, record, sizeof record, 0) < 0) return;
    const TcpCommand c = decodeCommand(record);
    tmSession_t session = c.session ? tmSessionFromHandle(c.session) : nullptr;
    std::lock_guard<std::mutex> lk(m.lock);
    m.engine.command(c, session, tickGet());
}

void handleEvent(Manager& m, const zkEventRecord_t& e) {
    switch (e.key) {
    case cKeyTcpMgrCommand:
        handleCommand(m);
        break;
    case cKeyTcpAppRegistration: {
        std::lock_guard<std::mutex> lk(m.lock);
        m.engine.registration(e.value);
        break;
    }
    case cKeyTcpAppAck: {
        std::lock_guard<std::mutex> lk(m.lock);
        m.engine.acknowledgement(e.value);
        break;
    }
    case pellKeyInterfaceState:
        if (e.value == kInterfaceUp) {
            zkEventUnregister(m.port.events, pellKeyInterfaceState);
            m.port.interfaceSubscribed = false;
        }
        if (m.port.state() == 0 && m.port.ipv4Enabled() && e.value == kInterfaceUp)
            tcpStartupSequence();
        break;
    case 0x080b0003u:   // the printer link's state
        if (tcpMgrPasswordProbe) tcpMgrPasswordProbe(e.value);
        break;
    case pellKeyTcpConfigSysName:
        tcpStackFollowHostName();
        break;
    case pellKeyFpStateToggle:
        if (e.value == 1) dmSetUint32(pellKeyFpStateToggle, 0, 0);
        break;
    case cKeyTcpMultTcpConn:
        if (getMultTcpConnC() != 0) tcpMgrLog("tcpMgr: mult-tcp-conn not handed to the stack");
        break;
    case cKeyTcpMss:
        if (tcpMssPush() != 0) tcpMgrLog("tcpMgr: tcp-mss not handed to the stack");
        break;
    case cKeyBrProtoStateExt:
        taskLock();
        dmSetUint32(cKeyTcpWindowSize, dmGetUint32D(cKeyTcpWindowSizeKept, kTcpWindowSizeDefault, 0), 0);
        taskUnlock();
        break;
    case pellKeyTMSessionStatus:
        if (e.value != 0) break;
        zkEventUnregister(m.port.events, pellKeyTMSessionStatus);
        m.port.sessionStatusSubscribed = false;
        if (dmGetUint32D(cKeyTcpConfiguredBy, 0, 0) == TCP_METHOD_NONE && m.port.address() != 0)
            tcpConfigureStack(m.port.address(), 0, 0, TCP_METHOD_MANUAL);
        break;
    default:
        break;
    }
}

void tcpWaitForNotif(Manager& m) {
    zkHandle_t* handle = nullptr;
    if (zkHandleCreate(&handle) != ZK_ST_OK) {
        tcpMgrLog("tcpMgr: no wait handle");
        return;
    }
    // A link that came up before the subscription sent no change.
    if (tcpMgrPasswordProbe) tcpMgrPasswordProbe(dmGetUint32D(0x080b0003u, 0, 0));
    char ifName[16];
    if (tcpGetFpDev(ifName) == 0) tcpDefaultIPStartSense(ifName);
    if (m.port.ipv4Enabled() && m.port.interfaceState() == kInterfaceUp) {
        if (tcpMssPush() != 0) tcpMgrLog("tcpMgr: tcp-mss not handed to the stack");
        tcpStartupSequence();
    } else if (m.port.interfaceState() != kInterfaceUp) m.port.subscribeInterface();
    dmSetUint32(pellKeyFpStateToggle, 0, 0);
    WaitBackoff backoff;
    for (;;) {
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, m.port.events, ZK_MODE_READ);
        int64_t left;
        {
            std::lock_guard<std::mutex> lk(m.lock);
            left = m.engine.ticksToDeadline(tickGet());
        }
        const int64_t alarm = tcpAlarmTicksToNext(tickGet());
        if (alarm >= 0 && (left < 0 || alarm < left)) left = alarm;
        // Timers armed by other tasks are seen within a second.
        if (left < 0 || left > sysClkRateGet()) left = sysClkRateGet();
        zkTimeout_t timeout{};
        const int rate = sysClkRateGet();
        if (left >= 0) {
            timeout.seconds = uint32_t(left / rate);
            timeout.microseconds = uint32_t((left % rate) * 1000000 / rate);
        }
        const zkStatus_t st = zkBlock(handle, left >= 0 ? &timeout : nullptr);
        if (st == ZK_ST_FAILURE) {
            const int error = errno;
            if (backoff.failed())
                kkprintf("tcpMgr: the wait failed (errno 0x%x); retrying\n", unsigned(error));
        } else if (backoff.succeeded()) {
            kkprintf("tcpMgr: the wait works again\n");
        }
        if (st == ZK_ST_OK && zkHandleQueryResource(handle, m.port.events, ZK_MODE_READ)) {
            zkEventRecord_t e{};
            if (zkEventRead(m.port.events, &e) == ZK_ST_OK) handleEvent(m, e);
        }
        {
            std::lock_guard<std::mutex> lk(m.lock);
            m.engine.expire(tickGet());
        }
        if (const uint32_t due = tcpAlarmTakeDue(tickGet())) tcpAlarmsRun(due);
    }
}

void tcpMgrTask(void* argument) {
    Manager& m = *static_cast<Manager*>(argument);
    statusClearRange(cKeyStatusWarningsIPv4, 0x40, 0x68, 0);
    statusClearRange(cKeyStatusWarningsIPv4, 0xf2, 0xf5, 0);
    tcpTransMgrReg();
    if (sysMgrRegisterConfigManager(cKeyTcpMgrCommand, kManagerKind, 0, &m.port.responseKey) != 0)
        tcpMgrLog("tcpMgr: not registered with the system manager");
    tcpTransMgrRegDataObjects();
    if (getMultTcpConnC() != 0) tcpMgrLog("tcpMgr: mult-tcp-conn not handed to the stack");
    for (uint32_t key : kTaskKeys)
        if (zkEventRegister(m.port.events, key) != ZK_ST_OK)
            tcpMgrLog("tcpMgr: a subscription failed");
    dmSetUint32(cKeyTcpWindowSize, dmGetUint32D(cKeyTcpWindowSizeKept, kTcpWindowSizeDefault, 0), 0);
    m.serving = true;
    tcpWaitForNotif(m);
}

void tcpCfgMgrModuleTest() {
    kkprintf("ip-config 0x%x, configured by 0x%x, BOOTP %u, DHCP %u\n",
             unsigned(dmGetUint32D(cKeyTcpMethod, 0, 0)),
             unsigned(dmGetUint32D(cKeyTcpConfiguredBy, 0, 0)),
             unsigned(dmGetUint32D(cKeyTcpBootpEnable, 0, 0)),
             unsigned(dmGetUint32D(cKeyTcpDhcpEnable, 0, 0)));
    tcpMgrRegTblShow();
    tcpMgrParamsSelfTest();
}

// Opens a session of the configurator, writes the non-zero values and commits.
int configure(TmSessionOwner& s, uint32_t address, uint32_t mask, uint32_t gateway) {
    const uint32_t values[3][2] = {
        {pellKeyTcpConfigIP, address}, {cKeyTcpSubnetMask, mask}, {cKeyTcpGateway, gateway}};
    for (const auto& v : values) {
        if (v[1] == 0 && v[0] != pellKeyTcpConfigIP) continue;
        uint32_t value = v[1];
        if (tmSetValue(s.get(), v[0], &value, 4, 0, 0) != TM_OK) return -1;   // aborts
    }
    uint32_t status = 0;
    return s.commit(&status) == TM_OK ? 0 : -1;
}

}  // namespace

TcpDhcpRoutines g_tcpDhcpRoutines;
int (*g_tcpTftpConfigRoutine)(void) = nullptr;

int tcpRunConfigFile(void) {
    if (!g_tcpTftpConfigRoutine) return -1;
    statusWarn(cKeyStatusWarningsIPv4, 0xf2, 0);
    const int r = g_tcpTftpConfigRoutine();
    statusClear(cKeyStatusWarningsIPv4, 0xf2, 0);
    return r;
}

void tcpMgrLog(const char* text) {
    lmcLog(LM_ERROR, lmLogCode(kLogModule, 1, 0), __FILE__, __LINE__, kLogModule, 0, 0, "%s",
           text);
}

extern "C" {

int tcpConfigureStack(uint32_t address, uint32_t mask, uint32_t gateway, uint32_t configurator) {
    for (int attempt = 0; attempt < kSessionAttempts; ++attempt) {
        TmSessionOwner s(configurator | TM_MODE_READ_WRITE);
        if (s) return configure(s, address, mask, gateway);
        if (attempt + 1 < kSessionAttempts) delayMs(1000);
    }
    // Retried when the writing session closes.
    if (g_manager && !g_manager.load()->port.sessionStatusSubscribed &&
        zkEventRegister(g_manager.load()->port.events, pellKeyTMSessionStatus) == ZK_ST_OK)
        g_manager.load()->port.sessionStatusSubscribed = true;
    return -1;
}

int tcpConfigureStackIP(uint32_t address, uint32_t mask, uint32_t gateway,
                        uint32_t configurator) {
    TmSessionOwner s(configurator | TM_MODE_READ_WRITE);
    if (!s) return -1;
    return configure(s, address, mask, gateway);
}

void tcpMgrRegTblShow(void) {
    if (!g_manager) return;
    std::lock_guard<std::mutex> lk(g_manager.load()->lock);
    g_manager.load()->engine.show();
}

int tcpMgrInit(void) {
    if (g_manager) return 0;
    g_manager = new (std::nothrow) Manager;
    if (!g_manager) return -1;
    lmcRegister(kLogModule, "TCP Config Mgr", tcpCfgMgrModuleTest, 0);
    tcpConfigKeyInit();
    tcpStackFollowHostName();
    if (zkEventOpen(&g_manager.load()->port.events) != ZK_ST_OK) {
        tcpMgrLog("tcpMgr: /dev/nm not opened");
        return -1;
    }
    zkEventRegister(g_manager.load()->port.events, cKeyTcpAppAck);
    zkEventRegister(g_manager.load()->port.events, cKeyTcpAppRegistration);
    return 0;
}

int tcpMgrActv(void) {
    if (!g_manager || !g_manager.load()->port.events) return -1;
    return zkOSThreadCreate(&g_manager.load()->task, "pellTCPMGR", kTaskPriority, kTaskStack,
                            tcpMgrTask, g_manager) == ZK_ST_OK
               ? 0
               : -1;
}

int tcpMgrServing(void) { return g_manager && g_manager.load()->serving ? 1 : 0; }

int brantle_tcpMgrInit(void) { return tcpMgrInit(); }
int brantle_tcpMgrActv(void) { return tcpMgrActv(); }

}  // extern "C"
