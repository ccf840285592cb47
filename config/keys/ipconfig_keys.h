// The data-manager keys of the TCP/IP configuration manager (ipconfig/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define IPCONFIG_KEYS(KEY) \
    KEY(pellKeyTcpConfigTCPIPState, 0x08011024u) /* the IPv4 configuration state */ \
    KEY(cKeyTcpMgrCommand, 0x10011040u)        /* command record of the system manager */ \
    KEY(cKeyTcpAppRegistration, 0x48011042u)   /* (identifier | 1) register, (identifier) leave */ \
    KEY(cKeyTcpAppAck, 0x48011041u)            /* identifier: the state change was taken */ \
    KEY(pellKeyTcpConfigIP, 0xa0011001u) \
    KEY(cKeyTcpSubnetMask, 0xa0011002u) \
    KEY(cKeyTcpGateway, 0xa0011003u) \
    KEY(cKeyTcpConfigServer, 0xa0011004u) \
    KEY(cKeyTcpMethod, 0x88011026u)            /* "ip-config" */ \
    KEY(cKeyTcpConfiguredBy, 0x08011043u) \
    KEY(pellKeyTcpConfigSysName, 0x98011007u) \
    KEY(cKeyTcpDomainName, 0x98011008u) \
    KEY(pellKeyTcpconfigPasswdAdmin, 0x98011020u) \
    KEY(cKeyTcpTtlSlp, 0x8801102du) \
    KEY(cKeyTcpIpv4Multicast, 0x8801103eu) \
    KEY(cKeyTcpIdleTimeout, 0x8801102bu) \
    KEY(cKeyTcpUserTimeout, 0x88011033u) /* "user-timeout": an FTP control connection idle this long ends */ \
    KEY(cKeyTcpRevision, 0x88011027u) \
    KEY(cKeyTcpPrecedenceMasks, 0x88011046u) \
    KEY(cKeyTcpAddrRuleMethod, 0x0801400eu)    /* method set by the address rule in a session */ \
    KEY(cKeyTcpReconfigPending, 0x08014010u) \
    KEY(cKeyTcpReconfig, 0x0801102au) \
    KEY(cKeyTcpFirstConfig, 0x08011030u) \
    KEY(cKeyTcpColdReset, 0x0801101fu) \
    KEY(cKeyTcpTftpInProgress, 0x08012013u) \
    KEY(cKeyTcpDnsSuffixes, 0x28012027u) \
    KEY(cKeyTcpDnsSuffixesStored, 0xa8012028u) \
    KEY(cKeyTcpDnsSuffixCount, 0x08012030u)     /* entries of the suffix list */ \
    KEY(cKeyTcpDnsSuffixReapply, 0x08012035u)   /* the stored suffix list is to be applied again */ \
    KEY(cKeyTcpPrimaryDns, 0xa0011018u)         /* "pri-dns-svr" */ \
    KEY(cKeyTcpSecondaryDns, 0xa0011039u)       /* "sec-dns-svr" */ \
    KEY(cKeyTcpBootpEnable, 0x8801101cu) \
    KEY(cKeyTcpDhcpEnable, 0x8801101du) \
    KEY(cKeyTcpRarpEnable, 0x8801101eu) \
    KEY(cKeyTcpDhcpOnly, 0x88011037u) \
    KEY(cKeyTcpDefaultIp, 0x88012018u)         /* "default-ip": 1 AutoIP, 2 the legacy address */ \
    KEY(cKeyTcpDefaultIpDhcp, 0x88012019u)     /* "default-ip-dhcp" */ \
    KEY(cKeyTcpLinkSensing, 0x8801201bu)       /* link sensing picks the default address */ \
    KEY(cKeyTcpLastAutoIp, 0xa001201au)        /* the last AutoIP address */ \
    KEY(cKeyTcpArpPingEnable, 0x88011028u) \
    KEY(cKeyTcpBootpRunsFile, 0x88012103u)     /* BOOTP runs the configuration file it names */ \
    KEY(cKeyTcpVendorBadLength, 0x8801102eu)   /* the malformed length of a vendor option */ \
    KEY(cKeyTcpVendorBadLength2, 0x8801102fu) \
    KEY(cKeyTcpWindowSize, 0x0801201cu) \
    KEY(cKeyTcpMss, 0x8801100du)                   /* "tcp-mss", handed to the stack */ \
    KEY(cKeyTcpMultTcpConn, 0x88011036u)           /* "mult-tcp-conn", handed to the stack */ \
    KEY(cKeyTcpStatelessDhcpv4, 0x88012029u)   /* 1: DHCPv4 only for the options, the address stays */ \
    KEY(cKeyTcpGwDisable, 0x88011022u)         /* "gw-disable" */ \
    KEY(cKeyTcpPrintBusy, 0x08012014u)         /* TCP print busy indication */ \
    KEY(cKeyTcpPasswordInternalKey, 0x90014011u) /* the password cipher's internal key, 64 bytes */ \
    KEY(cKeyTcpPasswordEnciphered, 0x90014012u)  /* the enciphered password, 32 bytes; zeros: none */ \
    KEY(cKeyTcpPasswordWorkingKey, 0x10014013u)  /* the working key, 32 bytes, rebuilt after a start */ \
    KEY(cKeyTcpBufferPacking, 0x88011011u)     /* "buffer-packing": 0 on, 1 off */ \
    KEY(cKeyTcpWriteMode, 0x88011012u)         /* "write-mode" */ \
    KEY(cKeyTcpTftpServer, 0xa0011010u)        /* "tftp-server": the configuration file's server */ \
    KEY(cKeyTcpTftpFileName, 0x9801100fu)      /* "tftp-filename" */ \
    KEY(cKeyTcpTftpAttribute, 0x08012016u)     /* "tftp-parameter-attribute" */ \
    KEY(cKeyTcpTftpUpgrade, 0x18012017u)       /* "upgrade": the card's firmware request */ \
    KEY(cKeyTcpParmFile, 0x1801103bu)          /* "parm-file": a file for the printer */ \
    KEY(cKeyTcpPeripheralUpgrade, 0x10012024u) /* "peripheral-upgrade": model, version, file */ \
    KEY(cKeyTcpDuid, 0x90011045u)              /* "duid" */ \
    KEY(cKeyTcpSecurityReset, 0x08011044u)     /* "security-reset" */ \
    KEY(cKeyTcpWindowSizeKept, 0x8801203au)    /* the window a user set, kept across starts */

enum : uint32_t { IPCONFIG_KEYS(KEY_DECLARE) };

// The receive window of print connections (cKeyTcpWindowSize) until a user sets another
// (cKeyTcpWindowSizeKept, which the manager applies at each start).
constexpr uint32_t kTcpWindowSizeDefault = 32120;
