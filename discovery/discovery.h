// Discovery and announcement: the announcement agent, SLP, WINS and mDNS.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_zkdapAgentAppInit(void);
int brantle_zkdapAgentAppActv(void);
int brantle_slpinit(void);
int brantle_slpactv(void);
int brantle_winsinit(void);
int brantle_winsactv(void);
int brantle_mdnsinit(void);
int brantle_mdnsactv(void);

}  // extern "C"
