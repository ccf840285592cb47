// The calls of the subsystems that a lower floor takes through registration, handed over at
// the start of zjStart.
#include "config/syslog/syslog.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tftp/tcp_tftp_report.h"
#include "netif/netif.h"
#include "startup/startup.h"
#include "telnet/cli/cli.h"

namespace {

int validSyslogServer(uint32_t address) { return tcpMgrValidateIP2(address, 0, 0); }

void registerSyslogService(const char* name, int client, int port, int protocol, int serviceClass,
                           int flags) {
    pmService_t rec;
    pmSetSimpleService(&rec, name, client, port, port, protocol, serviceClass, flags);
    pmRegisterService(&rec);
}

const SyslogPeers kSyslogPeers = {tcpGetPorts, validSyslogServer, registerSyslogService};

}  // namespace

extern "C" void zjRegisterPeers(void) {
    syslogSetPeers(&kSyslogPeers);
    brantleAclSetEntryCheck(tcpValidateIPforAcl);
    tcpmgr::tftpSetLineRunner(cliRunTftpLine);
}
