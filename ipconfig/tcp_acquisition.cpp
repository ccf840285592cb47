// Stopping the address acquisition methods. The methods (BOOTP, DHCP, RARP, AutoIP, the
// default address and ARP-ping) register their stop routines here as they are started.
#include "ipconfig/tcp_mgr_private.h"

void tcpStopConfig(tmSession_t, void*) {
    // No acquisition method runs yet: manual configuration is the only source of an address.
}
