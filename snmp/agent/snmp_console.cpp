// The agent's debug-console command: its counters and sockets, and the two switches tests and
// service staff flip (agent on or off, version-access mode).
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "snmp/base/agent_shared.h"
#include "snmp/traps/trap_private.h"

extern "C" int snmpSocket, snmpSocketV6, snmpTrapSocketv4, snmpTrapSocketv6;

namespace {

// The set community, in a configuration session like any configurator's. The name is a
// secret: it is neither echoed nor logged.
int setCommunity(const char* name) {
    char value[kSnmpCommunitySize] = "";
    if (std::strlen(name) >= sizeof value) {
        kkprintf("snmp: set community too long (at most %u characters)\n",
                 unsigned(sizeof value - 1));
        return -1;
    }
    std::memcpy(value, name, std::strlen(name) + 1);
    uint32_t status = 0;
    TmSessionOwner session(TM_CFG_USER | TM_MODE_READ_WRITE, &status);
    uint32_t r = session ? tmSetValue(session.get(), cKeySnmpSetCommunity, value,
                                      uint32_t(std::strlen(value) + 1), 0, 0)
                         : (status ? status : TM_E_INVALID);
    if (session && r == TM_OK) r = session.commit(&status);
    if (r != TM_OK) {
        kkprintf("snmp: set community refused (0x%x)\n", unsigned(r));
        return -1;
    }
    kkprintf("snmp: set community %s\n", value[0] ? "set" : "cleared");
    return 0;
}

int snmpCommand(const char* args) {
    char verb[16] = "";
    if (std::sscanf(args ? args : "", "%15s", verb) == 1 && std::strcmp(verb, "set-community") == 0) {
        char name[kSnmpCommunitySize + 1] = "";
        std::sscanf(args, "%*s %256s", name);
        return setCommunity(name);
    }
    unsigned value = 0;
    int fields = std::sscanf(args ? args : "", "%15s %u", verb, &value);
    if (fields <= 0 || std::strcmp(verb, "show") == 0) {
        kkprintf("snmp: sockets v4 %d v6 %d trap-v4 %d trap-v6 %d\n", snmpSocket, snmpSocketV6,
                 snmpTrapSocketv4, snmpTrapSocketv6);
        kkprintf("snmp: in %u out %u bad-names %u bad-uses %u parse-errors %u sent %u send-errors %u\n",
                 snmpStatRead(snmp_stats.snmpInPkts), snmpStatRead(snmp_stats.snmpOutPkts),
                 snmpStatRead(snmp_stats.snmpInBadCommunityNames),
                 snmpStatRead(snmp_stats.snmpInBadCommunityUses),
                 snmpStatRead(snmp_stats.snmpInASNParseErrs), snmpSendOKCounter,
                 snmpSendErrorCounter);
        const TrapCounters& t = trapCounters();
        kkprintf("snmp: traps v1 %u v2 %u informs %u filtered %u pml %u; informs pending %d sends %u dropped %u\n",
                 t.v1.load(), t.v2.load(), t.informs.load(), t.filtered.load(), t.pmlTraps.load(), informPending(), informSends(), informDropped());
        return 0;
    }
    uint32_t key = std::strcmp(verb, "enable") == 0 ? cKeySNMPEnableDisable
                   : std::strcmp(verb, "access") == 0 ? cKeySnmpAccess : 0;
    if (!key || fields != 2) {
        kkprintf("snmp: usage: snmp [show] | enable 0|1 | access 1-5 | set-community [NAME]\n");
        return -1;
    }
    int rc = dmSetUint32(key, value, 0);
    kkprintf("snmp: %s %u %s\n", verb, value, rc < 0 ? "refused" : "ok");
    return rc < 0 ? -1 : 0;
}

}  // namespace

ZJ_CTOR(registerSnmpCommands) {
    dbgConsoleAddCommand("snmp", "SNMP agent: show, enable 0|1, access 1-5, set-community [NAME] (none: no SETs)", snmpCommand);
}
