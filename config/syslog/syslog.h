// The syslog client: numbered message templates sent over UDP to one configured server.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

#include "config/keys/syslog_keys.h"

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int syslogInit(void);
int syslogActv(void);


// Sends message `index` for printer port `port` with up to four text arguments (null counts
// as empty; a "%d" takes the text's leading number). The bytes sent, 0 when none.
int tcpSyslogFormatC(int port, int index, const char* text1, const char* text2,
                     const char* text3, const char* text4);

// The number of printer ports; without a registered counter the peers' count (the printer
// link's port count, key 0x080b0000) is read at each start of the client.
void tcpSyslogSetPortCounter(int (*counter)(void));

// What the client takes from the subsystems above it; the start-up hands it over before
// syslogInit (zjSyslogPeers). Without peers the client counts one port, takes no server
// address but 0.0.0.0 through a session and registers no policy service.
typedef struct SyslogPeers {
    int (*portCount)(void);                // printer ports
    int (*validServer)(uint32_t address);  // 1 when the address may be the server
    // Registers the policy service of the client's one UDP port.
    void (*registerService)(const char* name, int client, int port, int protocol,
                            int serviceClass, int flags);
} SyslogPeers;
void syslogSetPeers(const SyslogPeers* peers);

}  // extern "C"

#include "config/syslog/syslog_format.h"
// Typed form: numbers stay numbers.
int tcpSyslogFormat(int port, int index, syslogc::SyslogArg a1 = {}, syslogc::SyslogArg a2 = {},
                    syslogc::SyslogArg a3 = {}, syslogc::SyslogArg a4 = {});
