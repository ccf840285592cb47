// The data-manager keys of the web server (web/server, component 0x30) and the port-disable
// keys it creates in the Xip2 component for the ports it gives up.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/ipp_keys.h"
#include "config/keys/key_list.h"
#include "config/keys/security_keys.h"

// Made when the persistent card objects are created, and by "tProxyConfig" at its start.
#define WEB_KEYS(KEY) \
    KEY(cKeyWebRefreshInterval, 0x88300001u)     /* seconds, 0 or 60 to 300 */ \
    KEY(cKeyWebAdminName, 0x98300002u) \
    KEY(cKeyWebAdminPhone, 0x98300003u) \
    KEY(pellKeyEmWebCtrl, 0x88300006u)           /* the web server is enabled */ \
    KEY(cKeyWebSslCapable, 0x0830000au) \
    KEY(cKeyWebCheckAcl, 0x8830000bu)            /* clients checked against the access list */ \
    KEY(cKeyWebSpiEnable, 0x8830000cu) \
    KEY(cKeyWebSslState, 0x8830000du)            /* 0 HTTPS off, 1 required, 2 both */ \
    KEY(cKeyWebStarted, 0x0830000eu)             /* 1 once the web task serves */ \
    KEY(cKeyWebPhoneHomeEnable, 0x8830000fu) \
    KEY(cKeyWebPhoneHomeSelectionDone, 0x88300010u) \
    KEY(cKeyWebProxyPort, 0x88300011u) \
    KEY(cKeyWebProxyServer, 0x98300012u) \
    KEY(cKeyWebProxyUser, 0x98300013u) \
    KEY(cKeyWebProxyPassword, 0x98300014u) \
    KEY(cKeyWebProxyExceptions, 0x98300015u) \
    KEY(cKeyWebProxyConfigCtrl, 0x08300016u) \
    KEY(cKeyWebPeriphProxyConfig, 0x08300017u)   /* 1 when the printer has a proxy configured */ \
    KEY(cKeyWebPhoneHomeId, 0x90300018u) \
    KEY(cKeyWebSyncCertEnable, 0x48300019u) \
    KEY(cKeyWebHttpIdleTimeout, 0x88300022u)     /* seconds, 0 or 5 to 60 */ \
    KEY(pellKeyVemtCtrl, 0x88300023u)            /* the extensibility platform is enabled */ \
    KEY(cKeyWebProxyPasswordEnciphered, 0x90300024u) /* the proxy password, 32 bytes; zeros: none */ \
    KEY(cKeyXip2PortDisable80, 0x08349050u)      /* port-disable key of port 80 */ \
    KEY(cKeyXip2PortDisable7627, 0x0834adcbu)    /* port-disable key of port 7627 */

// Made once the printer link is ready (the support links) or while the web server and IPP
// are both off (the port-disable keys of 631 and of the placeholder port 4242).
#define WEB_ONDEMAND_KEYS(KEY) \
    KEY(cKeyWebProductSupportUrl, 0x98300004u) \
    KEY(cKeyWebTechSupportUrl, 0x98300005u) \
    KEY(cKeyXip2PortDisable631, 0x08349277u) \
    KEY(cKeyXip2PortDisable4242, 0x0834a092u)

enum : uint32_t { WEB_KEYS(KEY_DECLARE) WEB_ONDEMAND_KEYS(KEY_DECLARE) };

// The port-disable key of port P is this plus P.
constexpr uint32_t cKeyXip2PortDisableBase = 0x08349000u;
