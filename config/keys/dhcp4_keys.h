// The data-manager keys the DHCPv4 configurator reads and writes (created by ipconfig/); its
// progress is the status key kStatDhcpProgress (tcp_stat_keys.h), the vendor keyword's SLP
// client mode the SLP responder's pellKeySlpClietMode (slp_keys.h).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DHCP4_KEYS(KEY) \
    KEY(cKeyDhcpReleaseRenew, 0x0801103eu)    /* the release/renew request */ \
    KEY(cKeyDhcpLeaseTime, 0x88011014u)       /* "dhcp-lease-time" */ \
    KEY(cKeyDhcpRenewTime, 0x88011019u)       /* "dhcp-renew-time" */ \
    KEY(cKeyDhcpRebindTime, 0x8801101au)      /* "dhcp-rebind-time" */ \
    KEY(cKeyDhcpArbitration, 0x88012021u)     /* "dhcp-arbitration": the offer wait */ \
    KEY(cKeyDhcpDefaultTtl, 0x8801102cu) \
    KEY(cKeyDhcpNoHostOption, 0x88012101u)    /* 1: option 12 is not sent */ \
    KEY(cKeyDhcpFqdnFlags, 0x08012031u) \
    KEY(cKeyDhcpUserClassOn, 0x88012104u) \
    KEY(cKeyDhcpUserClassReady, 0x88012105u) \
    KEY(cKeyDhcpUserClass, 0x98012106u)       /* {length, "Mfg=...;"} */ \
    KEY(cKeyDhcpSmtpServer, 0x98011035u)      /* "smtp-svr" */ \
    KEY(cKeyDhcpInterlock, 0x8801201eu)

enum : uint32_t { DHCP4_KEYS(KEY_DECLARE) };
