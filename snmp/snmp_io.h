// Shared by the agent's network side (snmp_sockets.cpp, snmp_dispatch.cpp, snmp_notify.cpp);
// private to snmp/.
#pragma once

#include "config/nm/nm.h"
#include "platform/os/os.h"
#include "snmp/snmp_private.h"

extern "C" {
// Socket variables; -1 while their transport is closed. Opened, closed and used for sending
// under snmpEnDisSem.
extern int snmpSocket, snmpNovellSocket, snmpAppleSocket, snmpLlcSocket, snmpSocketV6,
    snmpTrapSocketv4, snmpTrapSocketv6;
extern SEM_ID snmpEnDisSem;
extern int fhNM;
extern int snmpDebug;
}

class SnmpEnDisHold {
public:
    SnmpEnDisHold() { semTake(snmpEnDisSem, WAIT_FOREVER); }
    ~SnmpEnDisHold() { semGive(snmpEnDisSem); }
    SnmpEnDisHold(const SnmpEnDisHold&) = delete;
    SnmpEnDisHold& operator=(const SnmpEnDisHold&) = delete;
};

void snmpCloseSocket(int& s);
// The local address of one of the UDP sockets (read once per opened socket).
void snmpReadLocalAddress(int s, void* out, unsigned outLen);
// Acts on one change record of "/dev/nm"; false when the agent cannot come back at all.
bool snmpIoOnNotification(const tNotification& n);
// Whether the IPv6 stack is on.
bool snmpIpv6Enabled(void);
