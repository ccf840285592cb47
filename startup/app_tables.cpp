// The application tables: every init entry runs before any activate entry, in this order.
#include <type_traits>

#include "appletalk/appletalk.h"
#include "cfgpage/cfgpage.h"
#include "config/attr/attr.h"
#include "config/nls/nls.h"
#include "config/syslog/syslog.h"
#include "config/tm/tm.h"
#include "discovery/discovery.h"
#include "ipconfig/ipconfig.h"
#include "llc/llc.h"
#include "maintenance/maintenance.h"
#include "menus/menus.h"
#include "netif/netif.h"
#include "netware/netware.h"
#include "services/buildinfo/buildinfo.h"
#include "services/pellbox/pellbox.h"
#include "startup/app_tables.h"
#include "startup/startup.h"
#include "services/sysmgr/sysmgr.h"
#include "printerlink/printerlink.h"
#include "printservices/printservices.h"
#include "security/security.h"
#include "telnet/telnet.h"
#include "web/server/server.h"
#include "webservices/webservices.h"
#include "xip2/xip2.h"

namespace {

// Entries are called for their effect; what they return is not looked at.
template <typename R>
int callEntry(R (*fn)()) {
    if constexpr (std::is_void_v<R>) {
        fn();
        return 0;
    } else {
        return static_cast<int>(fn());
    }
}

}  // namespace

#define ENTRY(fn) {[] { return callEntry(&fn); }, #fn}

// Some entries stand twice: their functions run again and find their work done.
const ZjAppEntry zjInitializeAppTable[] = {
    ENTRY(brantle_dhcpv6Init),
    ENTRY(brantleAclInit),
    ENTRY(syslogInit),
    ENTRY(brantle_dhcpv4Init),
    ENTRY(brantle_dataobjattrlibinit),
    ENTRY(brantle_p9100init),
    ENTRY(lpd_init_brantle),
    ENTRY(brantle_ftpPrintInit),
    ENTRY(brantle_ftpPrintInit),
    ENTRY(tcpStat_init),
    ENTRY(brantle_slpinit),
    ENTRY(brantle_winsinit),
    ENTRY(brantle_mdnsinit),
    ENTRY(brantle_pruiInit),
    ENTRY(brantle_pageInit),
    ENTRY(telnetShell_init),
    ENTRY(brantle_wsUtilInit),
    ENTRY(wsdInit),
    ENTRY(zj_bootp_init),
    ENTRY(wstransfer_init_brantle),
    ENTRY(wseventing_init_brantle),
    ENTRY(brantle_wsprintInit),
    ENTRY(brantle_dispatcherInit),
    ENTRY(brantleJobSubInit),
    ENTRY(brantle_ixaInit),
    {nullptr, nullptr},
};

const ZjAppEntry zjActivateAppTable[] = {
    ENTRY(nlsInit),
    ENTRY(init_build_info),
    ENTRY(ws_status_init),
    ENTRY(brantle_ipv6MgrActv),
    ENTRY(AppPjlStart),
    ENTRY(llcAppInit),
    ENTRY(brantleAclActv),
    ENTRY(nwCfgMgrInit),
    ENTRY(AppDirectModeStart),
    ENTRY(sapNovInit),
    ENTRY(nmnwStartup),
    ENTRY(activeSenseStartup),
    ENTRY(syslogActv),
    ENTRY(atalkPsvrStartup),
    ENTRY(DownloadManagerInit),
    ENTRY(tftpDownloadInit),
    ENTRY(httpDownloadInit),
    ENTRY(qsRun),
    ENTRY(AppRPrinterStart),
    ENTRY(AppIppStart),
    ENTRY(xip2TaskStart),
    ENTRY(CTM),
    ENTRY(tai_test_main),
    ENTRY(initSslProxy),
    ENTRY(brantleSecUtilsActv),
    ENTRY(brantle_tcpMgrActv),
    ENTRY(brantleSysMgrActv),
    ENTRY(brantle_tmActv),
    ENTRY(brantle_dataobjattrlibactv),
    ENTRY(brantle_p9100actv),
    ENTRY(lpd_activate_brantle),
    ENTRY(brantle_ftpPrintActv),
    ENTRY(brantle_ftpPrintActv),
    ENTRY(AppDdnsStart),
    ENTRY(brantle_slpactv),
    ENTRY(brantle_winsactv),
    ENTRY(brantle_mdnsactv),
    ENTRY(brantle_pageActv),
    ENTRY(menuInit),
    ENTRY(telnetShell_activate),
    ENTRY(resolverCfgInit),
    ENTRY(brantle_wsUtilActv),
    ENTRY(wsdActv),
    ENTRY(cfgPrintMgrAppInit),
    ENTRY(diagAppStartUp),
    ENTRY(dot1xmgr_init),
    ENTRY(dot1x_init),
    ENTRY(dot1x_md5_init),
    ENTRY(dot1x_tls_init),
    ENTRY(dot1x_peap_init),
    ENTRY(dot1x_leap_init),
    ENTRY(dot1x_rc4_init),
    ENTRY(dot1x_rsnkey_init),
    ENTRY(dot1x_wpa2_init),
    ENTRY(dot1x_test_init),
    ENTRY(wstransfer_activate_brantle),
    ENTRY(wseventing_activate_brantle),
    ENTRY(brantle_wsprintActv),
    ENTRY(brantle_dispatcherActv),
    ENTRY(jobSubTestInit),
    ENTRY(brantleJobSubActv),
    ENTRY(xmlfInit),
    ENTRY(xdmLibInit),
    ENTRY(brantle_ixaActv),
    ENTRY(DownloadManagerInit),
    {nullptr, nullptr},
};

void zjRunAppTable(const ZjAppEntry* table, const char* kind) {
    for (int k = 0; table[k].fn; ++k) {
        zjTraceStep(kind, k + 1, table[k].name);
        table[k].fn();
    }
}

void zjRunStartSteps(const ZjStartStep* steps) {
    for (const ZjStartStep* s = steps; s->run; ++s) {
        zjTraceStep("step", s->number, s->name);
        s->run();
    }
}
