// The data-manager keys of raw printing on port 9100 (printservices/p9100*).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define P9100_KEYS(KEY) \
    KEY(cKeyPkgPrint9100, 0x080900ebu)          /* 1: raw printing is in the package, 2: not */ \
    KEY(pellKeyp9100Ctrl, 0x8801200cu)          /* "9100-printing" */ \
    KEY(pellKeyp9100Busy, 0x08012010u)          /* 1 while a raw client is connected */ \
    KEY(pellKeyp9100Reset, 0x08012011u)         /* 1 resets every raw connection */ \
    KEY(pellKeyp9100Exit, 0x08014002u)          /* 1 ends the service task */ \
    KEY(pellKeyp9100RawPortIndex, 0x88011034u)  /* additional raw ports configured */ \
    KEY(pellKeyp9100RawPort, 0x88011031u)       /* "raw-port": 2 additional raw ports */ \
    KEY(pellKeyp9100BPPort, 0x88011032u)        /* the printer port of each */ \
    KEY(pellKeyTcpConfigInterLockMode, 0x88011013u) /* "interlock" */

namespace p9100 {
enum : uint32_t { P9100_KEYS(KEY_DECLARE) };
}  // namespace p9100
