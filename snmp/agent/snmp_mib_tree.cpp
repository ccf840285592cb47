// The agent's object tree: every family registers its leaves once at start.
#include <mutex>

#include "platform/ezj/ezj.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"
#include "snmp/traps/trap_private.h"

extern "C" {




int snmpMibTreeInit(void) {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        struct {
            const char* name;
            int (*init)(void);
        } families[] = {
            {"system", snmpMib2SystemInit},
            {"network", snmpMib2NetInit},
            {"snmp", snmpMib2SnmpInit},
            {"AppleTalk port", snmpMib2AppleInit},
            {"SNMPv3", snmpMibV3Init},
            {"SNMPv3 target", snmpMibV3TargetInit},
            {"card status", snmpMibCardStatusInit},
            {"card control", snmpMibCardControlInit},
            {"card TCP/IP", snmpMibCardTcpipInit},
            {"card links", snmpMibCardLinksInit},
            {"port monitor", snmpMibPortMonitorInit},
            {"card security", snmpMibCardSecurityInit},
            {"trap", snmpMibTrapDestInit},
            {"inet trap", snmpMibInetTrapInit},
            {"PML proxy", snmpMibPmlProxyInit},
            {"PML trap", snmpMibPmlTrapInit},
        };
        for (const auto& f : families) {
            if (f.init() != 0) {
                kkprintf("snmp: leaves of the %s group not all registered\n", f.name);
                result = -1;
            }
        }
    });
    return result;
}

}  // extern "C"
