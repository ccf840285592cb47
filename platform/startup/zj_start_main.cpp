// The full module's start-up sequence. The order is a contract between the subsystems: each
// step relies on keys, devices and tasks that the earlier ones created.
#include <cerrno>

#include "config/cardcfg/cardcfg.h"
#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "config/nm/nm.h"
#include "config/sfs/sfs.h"
#include "config/tm/tm.h"
#include "config/zjinvram/zjinvram.h"
#include "discovery/discovery.h"
#include "ipconfig/ipconfig.h"
#include "maintenance/maintenance.h"
#include "netif/netif.h"
#include "platform/entry/placeholder.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/modtest/modtest.h"
#include "platform/nvs/nvs.h"
#include "platform/os/os.h"
#include "platform/pellbox/pellbox.h"
#include "platform/reactor/reactor.h"
#include "platform/startup/app_tables.h"
#include "platform/startup/startup.h"
#include "platform/sysmgr/sysmgr.h"
#include "platform/timers/timers.h"
#include "printerlink/printerlink.h"
#include "security/security.h"
#include "snmp/snmp.h"
#include "stack/sockets/socket_api.h"
#include "web/server/server.h"

namespace {

// Logged when phase 4 of the kernel components answers -1.
constexpr uint32_t kLogNetStackFailed = 0x3B01026E;
constexpr int kJrPriority = 5;
constexpr int kJrStack = 0x2000;
constexpr int kDmImageKind = 4;
constexpr int kOwnService = 4;     // class of the card's own services
// The policy task gives its semaphore within moments; a policy task that never does must
// not leave the card half started.
constexpr int kPolicyWaitSeconds = 30;

enum { TYPE_NONE = 0, TYPE_ANY = 1, TYPE_SINGLE = 2 };
enum { PROTO_ICMP = 1, PROTO_IGMP = 2, PROTO_TCP = 6, PROTO_UDP = 17, PROTO_ICMPV6 = 58 };
// These go into remoteLow of a TYPE_SINGLE row, the field that holds a port in the trap row.
enum { ICMP_ECHO_REPLY = 0, ICMP_ECHO_REQUEST = 8, ICMPV6_ECHO_REQUEST = 128, ICMPV6_ECHO_REPLY = 129 };
enum { FLAG_REGISTERED = 0x1, FLAG_ICMP_GROUP = 0x801, FLAG_MANAGEMENT = 0x25 };

// Only traces. The number and name are typed by hand beside each call, so moving or renaming a
// step means changing both.
void step(int n, const char* name) { zjTraceStep("step", n, name); }

// Adapts zjStartJr to the ten-argument entry that taskSpawn takes.
int jrEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
            intptr_t, intptr_t) {
    zjStartJr(0);
    return 0;
}

struct ServiceRow {
    const char* name;
    int protocol, client, localType, remoteType, remoteLow, remoteHigh, flags;
};
// Rows with a type are filled field by field; the others give ports for the simple form.
constexpr ServiceRow kFullRows[] = {
    {"IGMPv2", PROTO_IGMP, 0, TYPE_NONE, TYPE_NONE, 0, 0, FLAG_ICMP_GROUP},
    {"ICMPv4", PROTO_ICMP, 0, TYPE_NONE, TYPE_NONE, 0, 0, FLAG_REGISTERED},
    {"ICMPv4", PROTO_ICMP, 0, TYPE_NONE, TYPE_SINGLE, ICMP_ECHO_REPLY, 0, FLAG_ICMP_GROUP},
    {"ICMPv4", PROTO_ICMP, 0, TYPE_NONE, TYPE_SINGLE, ICMP_ECHO_REQUEST, 0, FLAG_ICMP_GROUP},
};
struct SimpleRow {
    const char* name;
    int client, portLow, portHigh, protocol, flags;
};
// A row carries one protocol, so DNS needs one for UDP and one for TCP.
constexpr SimpleRow kSimpleRows[] = {
    {"DNS", 1, 53, 53, PROTO_UDP, FLAG_REGISTERED},
    {"DNS", 1, 53, 53, PROTO_TCP, FLAG_REGISTERED},
    {"SNMP", 0, 161, 161, PROTO_UDP, FLAG_MANAGEMENT},
};
// The trap row names the card's own sending port, 30000, not the trap port.
constexpr ServiceRow kTrapRow = {"SNMP Traps", PROTO_UDP, 1, TYPE_ANY, TYPE_SINGLE, 30000, 30000, FLAG_MANAGEMENT};
constexpr ServiceRow kIcmp6Rows[] = {
    {"ICMPv6", PROTO_ICMPV6, 0, TYPE_NONE, TYPE_NONE, 0, 0, FLAG_REGISTERED},
    {"ICMPv6", PROTO_ICMPV6, 0, TYPE_NONE, TYPE_SINGLE, ICMPV6_ECHO_REQUEST, 0, FLAG_ICMP_GROUP},
    {"ICMPv6", PROTO_ICMPV6, 0, TYPE_NONE, TYPE_SINGLE, ICMPV6_ECHO_REPLY, 0, FLAG_ICMP_GROUP},
};

// Numbers the trace lines across both register functions: 1 to 4 for kFullRows, 5 to 7 for
// kSimpleRows, 8 for the traps, 9 to 11 for ICMPv6.
int serviceNumber = 0;

void registerFull(const ServiceRow& r) {
    pmService_t rec;
    zjTraceStep("service", ++serviceNumber, r.name);
    // The argument order differs from the field order of ServiceRow: client comes before the name,
    // and the remote type and range before the local type. Most are plain ints, so a swap would
    // still compile.
    pmSetService(&rec, r.client, r.name, r.protocol, r.remoteType, r.remoteLow, r.remoteHigh,
                 r.localType, 0, 0, 0, kOwnService, r.flags);
    pmRegisterService(&rec);
}

void registerSimple(const char* name, int client, int low, int high, int protocol, int flags) {
    pmService_t rec;
    zjTraceStep("service", ++serviceNumber, name);
    // Here the name comes before client, the reverse of pmSetService.
    pmSetSimpleService(&rec, name, client, low, high, protocol, kOwnService, flags);
    pmRegisterService(&rec);
}

void registerBaseServices() {
    for (const ServiceRow& r : kFullRows) registerFull(r);
    for (const SimpleRow& r : kSimpleRows) registerSimple(r.name, r.client, r.portLow, r.portHigh, r.protocol, r.flags);
    registerFull(kTrapRow);
    for (const ServiceRow& r : kIcmp6Rows) registerFull(r);
}

void waitForPolicyTask() {
    // Without a semaphore there is nothing to wait for, and registration goes ahead at once.
    if (!pmIpsecStartupSem) return;
    // The timeout is in ticks: at 60 ticks a second, 30 s is 1800.
    if (semTake(pmIpsecStartupSem, kPolicyWaitSeconds * sysClkRateGet()) != OK)
        kkprintf("zjStart: the policy task did not signal in %d s, going on\n", kPolicyWaitSeconds);
}

}  // namespace

// Runs the steps one after another on the calling task. Each is traced before its call, so the
// last line printed names a step that hangs. Several steps share a number, and most results are
// not looked at.
extern "C" void zjStart(int) {
    zjRegisterPeers();
    step(1, "sysGetStartType");
    // Fetched first because both dmInit and createBrObjects take it.
    uint32_t startType = static_cast<uint32_t>(sysGetStartType());
    step(2, "sysBspInit");
    sysBspInit(-1);
    step(3, "vxwInit");
    vxwInit();
    // The logging manager's start begins with the reactor's pseudo-devices.
    step(4, "utilInit");
    utilInit();
    step(4, "lmInit");
    lmInit();
    step(5, "bgPollInit");
    bgPollInit();
    step(6, "tmInit");
    tmInit();
    step(7, "nvsInit");
    nvsInit();
    step(8, "sfsInit");
    sfsInit();
    step(9, "nmInit");
    nmInit();
    step(10, "bgPollNmOpen");
    bgPollNmOpen();
    step(11, "dmInit");
    dmInit(startType, kDmImageKind);
    step(12, "createBrObjects");
    createBrObjects(startType);
    step(13, "startKernelComponents");
    // Phase 7 runs ahead of phase 1, and 2 to 6 follow in later steps. Phase 0 must not be used
    // here, as it would run every component at once.
    startKernelComponents(7);
    startKernelComponents(1);
    step(14, "lmInit2");
    lmInit2();
    step(15, "BpInit");
    BpInit();
    step(16, "startKernelComponents");
    startKernelComponents(2);
    startKernelComponents(3);
    step(17, "waitBPInit");
    // Holds back everything below while the printer link key reads 2. It reads that key and opens
    // "/dev/nm", so it has to stay after dmInit and nmInit.
    waitBPInit();
    step(18, "dmSetUint32 cKeyDmReset");
    dmSetUint32(cKeyDmReset, 2, 0);
    step(19, "getPeriphWebProxyConfig");
    getPeriphWebProxyConfig();
    step(20, "createBrPersistObjects");
    createBrPersistObjects();
    step(21, "shutdownInit");
    shutdownInit();
    step(22, "configStart");
    configStart();
    step(23, "doZJISaveRestore");
    doZJISaveRestore();
    step(24, "hostTblInit");
    hostTblInit();
    step(25, "startKernelComponents");
    // A failed network stack is logged and the start-up goes on.
    if (startKernelComponents(4) == -1)
        lmcLog(LM_ERROR, kLogNetStackFailed, __FILE__, __LINE__, 0, 0, 0, nullptr);
    step(26, "startKernelComponents");
    startKernelComponents(5);
    startKernelComponents(6);
    step(27, "createBrNetCfgObjects");
    createBrNetCfgObjects();
    step(28, "pellboxInit");
    pellboxInit();
    step(29, "brantle_modtestinit");
    brantle_modtestinit();
    step(30, "brantle_tmInit");
    brantle_tmInit();
    step(31, "brantle_zkdapAgentAppInit");
    brantle_zkdapAgentAppInit();
    step(32, "brantle_tcpMgrInit");
    brantle_tcpMgrInit();
    step(33, "brantleSysMgrInit");
    brantleSysMgrInit();
    step(34, "brantle_ipv6MgrInit");
    brantle_ipv6MgrInit();
    step(35, "taskDelay");
    // One second, whatever the tick rate.
    taskDelay(sysClkRateGet());
    step(36, "brantleSecUtilsInit");
    kkprintf("\n ************* zjStart(): Calling brantleSecUtilsInit() *********\n");
    brantleSecUtilsInit();
    step(37, "zjFirewallInit");
    zjFirewallInit();
    step(37, "pmInitBrantle");
    pmInitBrantle();
    step(37, "pmActvBrantle");
    pmActvBrantle();
    step(38, "semTake pmIpsecStartupSem");
    // Comes after pmActvBrantle and before the first registration, so that the rows are registered
    // once the policy task has signalled or the wait has run out.
    waitForPolicyTask();
    step(39, "pmRegisterService");
    registerBaseServices();
    step(40, "snmpdInit");
    snmpdInit(0, 0, 0, 0);
    step(41, "taskSpawn strtjr");
    // A task of its own, because waitIPConfig can block without limit and would hold up the tables
    // below. Its work therefore has no fixed order relative to the steps that follow.
    taskSpawn("strtjr", kJrPriority, 0, kJrStack, jrEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    step(42, "zjInitializeAppTable");
    // The whole init table finishes before the first activate entry is called, so an activate
    // function may rely on every init function having returned.
    zjRunAppTable(zjInitializeAppTable, "init");
    step(42, "zjActivateAppTable");
    zjRunAppTable(zjActivateAppTable, "actv");
    step(43, "doZJISaveRestoreDeferred");
    doZJISaveRestoreDeferred();
    step(44, "dmSetUint32 cKeyBrInitComplete");
    // Set only after both tables and the deferred restore have returned. The strtjr task may still
    // be waiting for its address at this point.
    dmSetUint32(cKeyBrInitComplete, 1, 0);
    step(45, "tDmFileOps_release");
    tDmFileOps_release();
    step(46, "tRegisterIPsecTftpService");
    tRegisterIPsecTftpService();
    step(46, "tRegisterIPsecTcpdldService");
    tRegisterIPsecTcpdldService();
    step(47, "brantle_zkdapAgentAppActv");
    brantle_zkdapAgentAppActv();
    step(48, "end");
    // Lists the placeholders that ran so far; one that first runs later, for instance from strtjr,
    // appears only in the console command "placeholders".
    zjPlaceholderReport();
}

// Starts the web task only after the wait on the IPv4 configuration. That wait also ends when its
// device cannot be opened or its key cannot be read, so ewaTaskStart may run without a finished
// configuration.
extern "C" void zjStartJr(int) {
    zjTraceStep("strtjr", 1, "waitIPConfig");
    waitIPConfig();
    zjTraceStep("strtjr", 2, "ewaTaskStart");
    ewaTaskStart();
}
