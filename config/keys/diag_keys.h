// The data-manager keys of the diagnostics application (maintenance/diag/, component 0x49).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DIAG_KEYS(KEY) \
    KEY(cKeyDaExecute, 0x08490000u)            /* 0 start the selected tasks, 1 stop */ \
    KEY(cKeyDaTaskToExecute, 0x08490001u)      /* 1 ping, 2 loopback, 4 HTTP, 8 SNMP, 0x10 print data */ \
    KEY(cKeyDaPingDestinationIP, 0x20490002u) \
    KEY(cKeyDaPingPacketSize, 0x08490003u)     /* data bytes of an echo request */ \
    KEY(cKeyDaPingTimeout, 0x08490004u)        /* seconds */ \
    KEY(cKeyDaPingCount, 0x08490005u)          /* 0: until stopped */ \
    KEY(cKeyDaPingPrintResults, 0x08490006u)   /* 0 print the report */ \
    KEY(cKeyDaPingPacketsSent, 0x08490007u)    /* results: written by the ping task only */ \
    KEY(cKeyDaPingPacketsReceived, 0x08490008u) \
    KEY(cKeyDaPingPercentLost, 0x08490009u) \
    KEY(cKeyDaPingRttMin, 0x0849000au) \
    KEY(cKeyDaPingRttMax, 0x0849000bu) \
    KEY(cKeyDaPingRttAverage, 0x0849000cu) \
    KEY(cKeyDaState, 0x0849000du)              /* 1 idle, 2 embedded tests, 3 ping */ \
    KEY(cKeyDaLoopbackTimeout, 0x0849000eu)    /* hours the embedded tests run */ \
    KEY(cKeyDaDot1xMgrStatus, 0x8849000fu)     /* 1 while a loopback test holds 802.1X paused */ \
    KEY(cKeyDaPingDestType, 0x08490010u)       /* 0 IPv4, 1 IPv6 */ \
    KEY(cKeyDaPingDestinationIPv6, 0x18490011u) \
    KEY(cKeyDaTaskState, 0x08490012u)          /* tasks asked to stop and not yet stopped */ \
    KEY(cKeyDaNetworkRestore, 0x88490013u)     /* 1 while the TCP/IP switch is off for a restore */

enum : uint32_t { DIAG_KEYS(KEY_DECLARE) };
