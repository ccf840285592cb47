// The policy manager's start and its task "tPmIpsec": registration with the transaction and
// system managers, the first firewall load, and the system manager's commands and the printer's
// Xip2 versions turned into policy work.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "netif/policy/firewall.h"
#include "netif/policy/pm_commit.h"
#include "netif/policy/pm_private.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/sysmgr/sysmgr.h"
#include "services/zk/zk.h"
#include "stack/mux/mux_hooks.h"

using namespace pm;

// Runs all policy work on one task, which blocks on g_events and passes each record to
// handleEvent. A version change goes to pmUpdateWithXipInfo; a command goes to pmHandleCommand,
// whose nonzero result is written back by answer. pmInit has to run before pmActvBrantle, because
// the task registers its keys on the handle opened there and the first load gives the semaphore
// created there. The first load and the start command both reach the firewall through
// pmPostCommitPolicy.
SEM_ID pmIpsecStartupSem = nullptr;

namespace {

constexpr int kTaskPriority = 70, kTaskStack = 8192;
constexpr uint32_t kManagerKind = 3;
constexpr uint32_t kMaxLevel = 6;
constexpr uint32_t kXip2Current = 0x400;
// Bits 0x2, 0x4 and 0x8, used when the key holds no mask of its own.
constexpr uint32_t kDefaultPrinterTemplates = 0xE;
enum : uint32_t { kFlagsHiLvl = 0xF, kFlagReconfig = 0x4 };

brantle_resource_t* g_events = nullptr;
// Handed to sysMgrRegisterConfigManager by address, so answer must use this variable and not the
// constant it starts from.
uint32_t g_responseKey = SYSMGR_KEY_RESPONSE;
std::atomic<bool> g_reconfigPending{false};
// Goes from true to false once and never back, which limits the start-up semaphore to a single
// give.
std::atomic<bool> g_firstLoadPending{true};

// Copies instead of casting, since a byte record need not be aligned for a 32-bit read.
uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void answer(uint32_t code) {
    uint8_t r[SYSMGR_RESPONSE_BYTES];
    const uint32_t key = kKeyCommand;
    std::memcpy(r, &code, 4);
    std::memcpy(r + 4, &key, 4);
    // The same answer twice must still reach the system manager as a change.
    const uint8_t zero[SYSMGR_RESPONSE_BYTES] = {};
    dmSetStruct(g_responseKey, zero, sizeof zero, 0);
    if (dmSetStruct(g_responseKey, r, sizeof r, 0) < 0) kkprintf("tPmIpsec: answer not written\n");
}

// The printer-dependent user service templates get their language-store names again once the
// printer speaks the current Xip2, and become user templates once both sides do.
void pmUpdateWithXipInfo() {
    const uint32_t printer = dmGetUint32D(cKeyXip2PeriphVersion, 0, 0);
    const uint32_t card = dmGetUint32D(cKeyXip2DeviceVersion, 0, 0);
    // An absent version reads as 0 and so counts as older than 0x400.
    if (printer < kXip2Current) return;
    const uint32_t mask = dmGetUint32D(kKeyPrinterTemplates, kDefaultPrinterTemplates, 0);
    TmSessionOwner s(TM_CFG_POLICY | TM_MODE_READ_WRITE);
    if (!s) return;
    bool any = false;
    for (int i = 0; i < kUserServiceTemplates; ++i) {
        pmServiceTemplate_t t;
        if (getRecord(s.get(), kKeyUserServiceTemplates, i, &t) != 0 || !t.name[0]) continue;
        const uint32_t type = t.type;
        // Passes only a type with exactly one bit that is also in the mask. With mask 0xE, 0x4
        // passes, 0x6 fails because 0x6 & 0x5 is 0x4, and 0x10 fails on the mask.
        if (type == 0 || (type & (type - 1)) != 0 || (type & mask) == 0) continue;
        pmGetTemplateName(type, PM_CAT_SERVICE, t.name, sizeof t.name, 0);
        if (card >= kXip2Current) t.type = PM_KIND_USER;
        // One failed write does not stop the others; the commit below needs at least one that
        // succeeded.
        any |= setRecord(s.get(), kKeyUserServiceTemplates, i, t) == 0;
    }
    uint32_t status = 0;
    if (any) s.commit(&status);
}

void handleEvent(const zkEventRecord_t& e) {
    if (e.key == cKeyXip2PeriphVersion || e.key == cKeyXip2DeviceVersion) {
        pmUpdateWithXipInfo();
        return;
    }
    if (e.key != kKeyCommand) return;
    uint8_t record[SYSMGR_COMMAND_BYTES];
    // A command that cannot be read is dropped without an answer.
    if (dmGetStruct(kKeyCommand, record, sizeof record, 0) < 0) return;
    const uint32_t code = pmHandleCommand(record);
    if (code) answer(code);
}

void tSshIpsecPm() {
    // Registered before the system manager learns of this manager, so that a command sent right
    // after registration is not missed.
    zkEventRegister(g_events, kKeyCommand);
    if (sysMgrRegisterConfigManager(kKeyCommand, kManagerKind, 0, &g_responseKey) != 0)
        kkprintf("tPmIpsec: not registered with the system manager\n");
    // The printer link may not provide them: then nothing ever changes.
    zkEventRegister(g_events, cKeyXip2PeriphVersion);
    zkEventRegister(g_events, cKeyXip2DeviceVersion);
    g_reconfigPending = true;
    // Stays 1 for the whole first load, because pmPostCommitPolicy returns only after
    // zjFirewallReconfig has finished.
    dmSetUint32(kKeyStartupApplying, 1, 0);
    pmPostCommitPolicy(0, nullptr);
    dmSetUint32(kKeyStartupApplying, 0, 0);
    zkHandle_t* handle = nullptr;
    if (zkHandleCreate(&handle) != ZK_ST_OK) {
        kkprintf("tPmIpsec: no wait handle\n");
        return;
    }
    for (;;) {
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, g_events, ZK_MODE_READ);
        if (zkBlock(handle, nullptr) != ZK_ST_OK) {
            // Gives up the processor for a tick, so that a wait that keeps failing does not become
            // a busy loop.
            taskDelay(1);
            continue;
        }
        if (!zkHandleQueryResource(handle, g_events, ZK_MODE_READ)) continue;
        zkEventRecord_t e{};
        if (zkEventRead(g_events, &e) == ZK_ST_OK) handleEvent(e);
    }
}

int taskEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t, intptr_t) {
    tSshIpsecPm();
    return 0;
}

}  // namespace

extern "C" {

// The answer is the command code plus one. 0 means no answer, which covers unknown commands and a
// session that could not be opened.
uint32_t pmHandleCommand(const uint8_t (&record)[16]) {
    // Command, level, the system manager's session, flags.
    const uint32_t code = word(record), level = word(record + 4), flags = word(record + 12);
    TmSessionOwner s(TM_CFG_POLICY | TM_MODE_READ_ONLY);
    if (!s) return 0;
    uint32_t state = 0;
    tmGetValue(s.get(), kKeyPolicyState, &state, 4, 0, 0);
    switch (code) {
    case SYSMGR_CMD_STOP1:
        return SYSMGR_CMD_STOP1 + 1;
    case SYSMGR_CMD_STOP2:
        // From level 6 upward the rules stay as they are, but the command is still answered.
        if (level < kMaxLevel && (flags & kFlagsHiLvl)) pmUpdateHiLvlRules();
        if (flags & kFlagReconfig) g_reconfigPending = true;
        return SYSMGR_CMD_STOP2 + 1;
    case SYSMGR_CMD_START:
        // Level 2 with flags 0x4 rebuilds and reloads; level 2 with flags 0x1 only answers.
        if (level < kMaxLevel && (flags & kFlagReconfig)) {
            // The system manager stores the session only now, before the first start
            // command: the switches the session changed are read again here.
            pmUpdateHiLvlRules();
            // Must follow the rule update, since the loader reads the high-level records just
            // written.
            pmPostCommitPolicy(0, nullptr);
            pmUpdateServiceStatus();
            dmSetUint32(kKeyStartupApplying, 0, 0);
        }
        return SYSMGR_CMD_START + 1;
    default:
        return 0;
    }
}

// A failed commit only records the failure and leaves the tables in force; otherwise the firewall
// is reloaded before this returns.
int pmPostCommitPolicy(int failed, tmSession_t) {
    if (failed) {
        dmSetUint32(kKeyFailure, 1, 0);
        return 0;
    }
    zjFirewallReconfig();
    bool first = true;
    // The exchange uses up the flag even when the semaphore is null, so pmInit has to create it
    // before the first load.
    if (g_firstLoadPending.compare_exchange_strong(first, false) && pmIpsecStartupSem)
        semGive(pmIpsecStartupSem);
    g_reconfigPending = false;
    return 0;
}

int pmInit(void) {
    const tmManagerRegistration_t reg{pmPreCommitPolicy, pmEventHandle, TM_MASK_COMMIT};
    uint32_t status = 0;
    tmRegisterManager(kPolicyManager, &reg, &status);
    if (!g_events && zkEventOpen(&g_events) != ZK_ST_OK) kkprintf("tPmIpsec: no notification handle\n");
    // Start-up waits on it for the first firewall load.
    if (!pmIpsecStartupSem) pmIpsecStartupSem = semCCreate(0, 0);
    return 0;
}

// The data is set up before the hooks, because the stack may call a validator as soon as it is
// hooked.
int zjFirewallInit(void) {
    const int rc = zjFirewallDataInit();
    muxHookFirewallSet(MUX_FW_IPV4_IN, zjFirewallValidateIPv4In);
    muxHookFirewallSet(MUX_FW_IPV4_OUT, zjFirewallValidateIPv4Out);
    muxHookFirewallSet(MUX_FW_IPV6_IN, zjFirewallValidateIPv6In);
    muxHookFirewallSet(MUX_FW_IPV6_OUT, zjFirewallValidateIPv6Out);
    return rc;
}

// The keys come first because the rule update writes to them, and the rules must exist before the
// task's first load reads them.
int pmInitBrantle(void) {
    pmCreateDmKeys();
    pmUpdateHiLvlRules();
    return pmInit();
}

int pmActvBrantle(void) {
    return taskSpawn("tPmIpsec", kTaskPriority, 0, kTaskStack, taskEntry,
                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == ERROR
               ? -1
               : 0;
}

}  // extern "C"
