// The system manager's record and task: change records from "/dev/nm" become requests and
// answers for the request engine; its commands and acknowledgements go out as key writes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "config/nm/nm.h"
#include "config/tm/tm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "services/sysmgr/sys_mgr_core.h"
#include "services/sysmgr/sys_mgr_private.h"
#include "services/sysmgr/sysmgr.h"
#include "services/zk/zk.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/shutdown_keys.h"
#include "config/keys/tm_keys.h"

namespace sysmgr {

namespace {

constexpr int kInterfaceNameBytes = 32;
constexpr int kIfReqName = 16;
constexpr uint32_t kResponseTimeoutSeconds = 30;
constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 10000;
constexpr int kPollSeconds = 1;   // between looks at the running flag

const uint32_t kEventKeys[] = {pellKeyTransMgrReConfigSession, cKeyBrTCPState,
                               cKeyBrIPv6State,       SHUTDOWN_KEY_APPS,
                               cKeyMacAddress,              cKeyLanChanged,
                               SYSMGR_KEY_RESPONSE};

int showModule() {
    sysMgrShow();
    return 0;
}
uint32_t g_logModule = 0;

// The interface request record: the interface name and one word.
struct IfRequest {
    char name[kIfReqName];   // longer names are cut: the stack knows none that long
    int32_t value;
    char pad[12];
};

class Record;
Record* g_record = nullptr;
std::mutex g_recordLock;   // guards g_record itself

class Record : public SysMgrPort {
public:
    Record() : core(*this, responseTimeoutTicks()) {}

    static uint32_t responseTimeoutTicks() {
        uint32_t scale = ezjTimeScale();
        return kResponseTimeoutSeconds * uint32_t(sysClkRateGet()) / (scale ? scale : 1);
    }

    // A write that raised no change record told nobody (no subscriber, or the very command
    // the manager had already): no answer will come for it.
    bool writeCommand(uint32_t key, const uint8_t (&command)[SYSMGR_COMMAND_BYTES]) override {
        return dmSetStruct(key, command, SYSMGR_COMMAND_BYTES, 0) > 0;
    }
    void acknowledgeShutdown() override {
        if (dmIncrement(SHUTDOWN_KEY_APPS_ACK, 1, 0) < 0) log(0, "shutdown acknowledgement failed");
    }
    void interfaceRequest(uint32_t value) override {
        IfRequest r{};
        snprintf(r.name, sizeof r.name, "%.15s", interfaceName);
        r.value = int32_t(value);
        if (socket < 0 ||
            vx::socketIoctl(socket, int(vx::VX_SIOCIFREQUEST), reinterpret_cast<intptr_t>(&r)) < 0)
            log(0, "interface request 0xC004697A failed");
    }
    // Sessions travel as the transaction manager's 32-bit handles; a handle whose session
    // has ended finds nothing.
    bool reconfigOf(uint32_t session, uint32_t* level, uint32_t* flag) override {
        tmSession_t s = tmSessionFromHandle(session);
        if (!s) return false;
        eConfigMgr manager{};
        uint32_t argument = 0, status = 0;
        tmGetReConfig(s, &manager, level, flag, &argument, &status);
        return status == TM_OK;
    }
    void saveSession(uint32_t session) override {
        tmSession_t s = tmSessionFromHandle(session);
        if (!s) {
            log(0, "reconfiguration session gone before it was saved");
            return;
        }
        uint32_t status = 0;
        tmSaveSessionObjects(s, &status);
        if (status != TM_OK) log(0, "saving the reconfiguration session failed");
        tmReleaseSession(s);
    }
    void releaseSession(uint32_t session) override {
        if (tmSession_t s = tmSessionFromHandle(session)) tmReleaseSession(s);
    }
    uint32_t now() override { return tickGet(); }
    void log(const char* text) override { sysmgr::log(0, text); }
    void log(uint32_t code, const char* text) { sysmgr::log(code, text); }

    std::mutex lock;   // the engine is driven by the task and reached by registrations
    SysMgrCore core;
    volatile bool running = true;
    int task = 0;
    int socket = -1;
    uint32_t takenUp = 0;   // a session handed off before the task listened, served at its start
    char interfaceName[kInterfaceNameBytes + 1] = {};
    uint8_t response[SYSMGR_RESPONSE_BYTES] = {};
};

void formInterfaceName(Record& r) {
    char driver[kInterfaceNameBytes + 1] = {};
    uint32_t unit = 0;
    if (dmGetString(cKeyLanDeviceName, driver, sizeof driver, 0) < 0) driver[0] = '\0';
    if (dmGetUint32(cKeyLanDeviceUnit, &unit, 0) < 0) unit = 0;
    snprintf(r.interfaceName, sizeof r.interfaceName, "%s%u", driver, unit);
}

// One change record: a request, or an answer of the manager being served.
void dispatch(Record& r, const tNotification& n) {
    std::lock_guard<std::mutex> lk(r.lock);
    SysMgrStats& s = r.core.stats();
    ++s.events;
    switch (n.key) {
        case pellKeyTransMgrReConfigSession:
            if (r.takenUp != 0 && n.value == r.takenUp) {
                r.takenUp = 0;
                break;
            }
            ++s.reconfigs;
            r.core.processReq(SYSMGR_REQ_RECONFIG, n.value);
            break;
        case cKeyBrTCPState:
            ++s.protocolChanges;
            r.core.processReq(SYSMGR_REQ_PROTOCOL_V4, 0);
            break;
        case cKeyBrIPv6State:
            ++s.protocolChanges;
            r.core.processReq(SYSMGR_REQ_PROTOCOL_V6, 0);
            break;
        case SHUTDOWN_KEY_APPS:
            if (n.value == 0) break;   // the request being withdrawn is no shutdown
            ++s.shutdowns;
            r.core.processReq(SYSMGR_REQ_SHUTDOWN, 0);
            break;
        case cKeyMacAddress:
            ++s.laaShutdowns;
            r.core.processReq(SYSMGR_REQ_LAA_SHUTDOWN, 0);
            break;
        case cKeyLanChanged:
            if (s.laaFollowUps >= s.laaShutdowns) break;   // only after an LAA shutdown
            ++s.laaFollowUps;
            r.core.processReq(SYSMGR_REQ_LAA_FOLLOWUP, 0);
            break;
        case SYSMGR_KEY_RESPONSE: {
            uint8_t answer[SYSMGR_RESPONSE_BYTES];
            if (dmGetStruct(SYSMGR_KEY_RESPONSE, answer, sizeof answer, 0) < 0) break;
            r.core.recvManagerResponse(answer);
            break;
        }
        default: break;
    }
}

int sysMgrTask(intptr_t record, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t, intptr_t) {
    Record& r = *reinterpret_cast<Record*>(record);
    int nm = vx::open("/dev/nm", 0, 0);
    if (nm < 0) {
        log(0, "cannot open /dev/nm");
        return -1;
    }
    for (uint32_t key : kEventKeys) vx::ioctl(nm, NM_IOCTL_ADD_FILTER, key);
    {
        std::lock_guard<std::mutex> lk(r.lock);
        r.core.idle();
    }
    // The configuration managers start before this task: a session one of them handed off
    // before the filters were set left no record here, so it is served now. Its record, when
    // the hand-off came after the filters, is then passed over once.
    uint32_t session = 0;
    if (dmGetUint32(pellKeyTransMgrReConfigSession, &session, 0) >= 0 && session != 0) {
        r.takenUp = session;
        std::lock_guard<std::mutex> lk(r.lock);
        ++r.core.stats().reconfigs;
        r.core.processReq(SYSMGR_REQ_RECONFIG, session);
    }
    long rate = sysClkRateGet();
    while (r.running) {
        int32_t ticks;
        {
            std::lock_guard<std::mutex> lk(r.lock);
            ++r.core.stats().passes;
            ticks = r.core.ticksToDeadline();
        }
        // The running flag is looked at between waits: a stop ends a wait after a while.
        if (ticks < 0 || ticks > kPollSeconds * rate) ticks = int32_t(kPollSeconds * rate);
        vx::fd_set set;
        vx::fdZero(&set);
        vx::fdSet(nm, &set);
        vx::timeval tv{ticks / rate, (ticks % rate) * (1000000 / rate)};
        int n = vx::select(nm + 1, &set, nullptr, nullptr, &tv);
        {
            std::lock_guard<std::mutex> lk(r.lock);
            ++r.core.stats().blocks;
        }
        if (n < 0) break;
        if (n == 0) {
            std::lock_guard<std::mutex> lk(r.lock);
            r.core.checkTimeout();
            continue;
        }
        tNotification record;
        if (vx::read(nm, &record, sizeof record) == int(sizeof record)) dispatch(r, record);
    }
    vx::close(nm);
    return 0;
}

}  // namespace

void log(uint32_t code, const char* text) {
    lmcLog(LM_ERROR, code, __FILE__, __LINE__, int(code >> 24), 0, 0, "SysMgr: %s", text);
}

}  // namespace sysmgr

using namespace sysmgr;

extern "C" {

int sysMgrInit(void) {
    std::lock_guard<std::mutex> lk(g_recordLock);
    if (g_record) return 0;
    zkLogModuleRegister(&g_logModule, "SysMgr - Pell", showModule);
    auto* r = new Record;
    r->socket = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    formInterfaceName(*r);
    g_record = r;
    return 0;
}

int sysMgrActv(void) {
    Record* r;
    {
        std::lock_guard<std::mutex> lk(g_recordLock);
        r = g_record;
    }
    if (!r || r->task) return r ? 0 : -1;
    r->task = taskSpawn("pellSysMgr", kTaskPriority, 0, kTaskStack, sysMgrTask,
                        reinterpret_cast<intptr_t>(r), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return r->task == ERROR ? -1 : 0;
}

int sysMgrDeactivate(void) { return 0; }

int sysMgrDestroy(void) {
    Record* r;
    {
        std::lock_guard<std::mutex> lk(g_recordLock);
        r = g_record;
        g_record = nullptr;
    }
    if (!r) return 0;
    r->running = false;
    if (r->task && r->task != ERROR) {
        // The task sees the flag at its next wake; give it the time of one wait.
        for (int i = 0; i < 4 * kPollSeconds && taskIdVerify(r->task) == OK; ++i)
            taskDelay(sysClkRateGet());
    }
    {
        std::lock_guard<std::mutex> lk(r->lock);
        r->core.invalidate();
    }
    if (r->socket >= 0) vx::close(r->socket);
    delete r;
    return 0;
}

int brantleSysMgrInit(void) {
    static uint8_t response[SYSMGR_RESPONSE_BYTES];
    if (dmCreateStruct(SYSMGR_KEY_RESPONSE, dmGetDefault, dmSetDefault, nullptr, response,
                       sizeof response, response, 1) < 0 &&
        errno != S_dm_KEY_EXISTS)
        return -1;
    return sysMgrInit();
}

int brantleSysMgrActv(void) { return sysMgrActv(); }
int brantleSysMgrDeactivate(void) { return sysMgrDeactivate(); }

int brantleSysMgrDestroy(void) {
    int result = sysMgrDestroy();
    dmDestroy(SYSMGR_KEY_RESPONSE);
    return result;
}

int sysMgrRegisterConfigManager(uint32_t key, uint32_t kind, uint32_t argument,
                                uint32_t* responseKey) {
    std::lock_guard<std::mutex> lk(g_recordLock);
    if (!g_record || g_record->core.magic() != SYSMGR_MAGIC) return SYSMGR_REFUSED;
    std::lock_guard<std::mutex> rl(g_record->lock);
    int result = g_record->core.registerManager(key, kind, argument);
    if (result == 0 && responseKey) *responseKey = SYSMGR_KEY_RESPONSE;
    return result;
}

void sysMgrShow(void) {
    std::lock_guard<std::mutex> lk(g_recordLock);
    if (!g_record) {
        kkprintf("SysMgr: not initialised\n");
        return;
    }
    std::lock_guard<std::mutex> rl(g_record->lock);
    const SysMgrCore& c = g_record->core;
    const SysMgrStats& s = c.stats();
    kkprintf("SysMgr: state %s, request %s, %d queued, interface %s\n",
             sysMgrStateName(c.state()), sysMgrRequestName(c.currentRequest()), c.queued(),
             g_record->interfaceName);
    for (int i = 0; i < SYSMGR_MAX_MANAGERS; ++i) {
        const ManagerSlot& m = c.manager(i);
        if (m.inUse) kkprintf("  manager %d: kind %u key 0x%08x\n", i, m.kind, m.key);
    }
    kkprintf("  passes %u blocks %u events %u reconfigs %u LAA %u/%u shutdowns %u protocol %u "
             "registrations %u time-outs %u stray %u dropped %u\n",
             s.passes, s.blocks, s.events, s.reconfigs, s.laaShutdowns, s.laaFollowUps,
             s.shutdowns, s.protocolChanges, s.registrations, s.timeouts, s.strayAnswers,
             s.dropped);
}

}  // extern "C"
