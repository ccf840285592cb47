// The data-manager keys of the Xip2 data manager (xip2/, component 0x34), made when the
// proxy's task starts.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define XIP2_KEYS(KEY) \
    KEY(cKeyXip2ModTest, 0x08340000u)               /* module-test trigger */ \
    KEY(cKeyXip2StateActive, 0x08340001u)           /* 1 while the printer uses a protocol */ \
    KEY(cKeyXip2MsgPipeResponseNotify, 0x08340002u) /* system queries the worker finished */ \
    KEY(cKeyXip2PeriphVersion, 0x08340003u)         /* the printer's Xip2 protocol version */ \
    KEY(cKeyXip2DeviceVersion, 0x08340004u)         /* the card's Xip2 protocol version */ \
    KEY(cKeyXip2RegisteredPorts, 0x90340010u)       /* 10 ports kept for the card's services */

// The port-remap key of port 80 (cKeyXip2PortRemapBase 0x08340100 + 80): the loopback port of
// the printer's web server, present only while the printer has one.
#define XIP2_REMAP_KEYS(KEY) \
    KEY(UDR_SRC_EWS_PROXY_PORT, 0x08340150u) /* the web proxy's port, published by the pellbox */

enum : uint32_t { XIP2_KEYS(KEY_DECLARE) XIP2_REMAP_KEYS(KEY_DECLARE) };

constexpr uint32_t cKeyXip2PortRemapBase = 0x08340100u;
