// Stopping the address acquisition methods. The methods (BOOTP, DHCP, RARP, AutoIP, the
// default address and ARP-ping) register their stop routines here as they are started.
#include "config/tm/transaction_manager.h"
#include "ipconfig/tcp_mgr_private.h"

void tcpStopConfig(tmSession_t session, void*) {
    // DHCP stops unless its own lease is what is being applied.
    if (g_tcpDhcpRoutines.stop && !(session && session->configurator() == TM_CFG_DHCP))
        g_tcpDhcpRoutines.stop();
}
