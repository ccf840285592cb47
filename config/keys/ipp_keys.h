// The keys of IPP printing (made by task "ipp"'s start; read by the web server and the
// printer's status reporter).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define IPP_KEYS(KEY) \
    KEY(cKeyTcpAppIPPCtrl, 0x88012006u)   /* 0 IPP off, 1 HTTP and HTTPS, 2 HTTPS, 3 HTTP */ \
    KEY(cKeyPkgIpp, 0x080900ecu)          /* the IPP package */ \
    KEY(cKeyIppJobAcct, 0x88012025u)      /* job accounting through PJL, made by the TCP/IP manager */

enum : uint32_t { IPP_KEYS(KEY_DECLARE) };
