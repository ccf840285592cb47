// The data-manager keys of the Xip2 data manager (xip2/, component 0x34; a placeholder on this
// card, so nothing creates them but the remap of port 80, made when the host names one).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define XIP2_KEYS(KEY) \
    KEY(cKeyXip2PeriphVersion, 0x08340003u) /* the printer's Xip2 protocol version */ \
    KEY(cKeyXip2DeviceVersion, 0x08340004u) /* the card's Xip2 protocol version */

// The port-remap key of port 80 (cKeyXip2PortRemapBase 0x08340100 + 80): the loopback port of
// the printer's web server, present only while the printer has one.
#define XIP2_REMAP_KEYS(KEY) \
    KEY(UDR_SRC_EWS_PROXY_PORT, 0x08340150u) /* the web proxy's port, published by the pellbox */

enum : uint32_t { XIP2_KEYS(KEY_DECLARE) XIP2_REMAP_KEYS(KEY_DECLARE) };
