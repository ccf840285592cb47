// The data-manager keys the DHCPv4 configurator reads and writes (created by ipconfig/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DHCP4_KEYS(KEY) \
    KEY(cKeyDhcpStatus, 0x484d0025u)          /* 0 starting, 1 bound, 2 stopped */ \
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

// Written by the vendor keywords, made by the SLP client (not built yet).
#define DHCP4_SLP_KEYS(KEY) \
    KEY(cKeyDhcpSlpClientMode, 0x88012009u)   /* "slp-client-mode" */

enum : uint32_t { DHCP4_KEYS(KEY_DECLARE) DHCP4_SLP_KEYS(KEY_DECLARE) };
