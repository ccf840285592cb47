// The run-time status keys of component 0x4d, kept by ipconfig/tcp_stat_keys.cpp: the print services' connection counters, the last abort reason, the configuration time stamp.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define TCP_STAT_KEYS(KEY) \
    KEY(kStatResets, 0x084d0001u) \
    KEY(kStatRefused, 0x084d0002u) \
    KEY(kStatRefusedAddr, 0x204d0003u) \
    KEY(kStatAcceptFailures, 0x084d0004u) \
    KEY(kStatResetReason, 0x184d0005u) \
    KEY(kStatLastAddr, 0x204d0006u) \
    KEY(kStatLastPort, 0x084d0007u) \
    KEY(kStatResetTick, 0x084d0016u) \
    KEY(kStatAcceptedAddr, 0x204d0013u) \
    KEY(kStatCurrentAddr, 0x204d0017u) \
    KEY(kStatLastBytesIn, 0x084d0018u) \
    KEY(kStatLastBytesOut, 0x084d0019u) \
    KEY(kStatBytesFromClients, 0x084d0020u) \
    KEY(kStatBytesFromPrinter, 0x084d0021u) \
    KEY(kStatPrintConnections, 0x084d0023u) \
    KEY(kStatActive, 0x084d0026u) \
    KEY(kStatAccepted, 0x084d0027u) \
    KEY(kStatAcceptedIpv6, 0x084d002bu) \
    KEY(kStatLpdAcceptedIpv6, 0x084d002au)  /* LPD connections from native IPv6 clients */ \
    KEY(kStatLpdPrintingAddr, 0x204d0012u)  /* the IPv4 address of the client whose LPD job prints */ \
    KEY(cKeyTcpConfiguredTick, 0x084d0015u)  /* tick of the last applied configuration */ \
    KEY(kStatDhcpProgress, 0x484d0025u)  /* 0 the DHCP client starts, 1 a lease applied, 2 it stopped */ \
    KEY(cKeyTcpConfigServerStatus, 0xa04d0014u) \
    KEY(kStatManagementCloses, 0x084d000au)  /* print connections closed at a manager's request */

enum : uint32_t { TCP_STAT_KEYS(KEY_DECLARE) };
