// The data-manager keys of FTP printing (printservices/ftp_*).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define FTP_KEYS(KEY) \
    KEY(cKeyPkgPrintFtp, 0x080900eau) /* 1: FTP printing is in the package, 2: not */ \
    KEY(pellKeyFTPCtrl, 0x8801200au) /* FTP printing enabled */ \
    KEY(pellKeyFTPDldCtrl, 0x88012100u) /* "ftp-download": firmware download over FTP allowed */

enum : uint32_t { FTP_KEYS(KEY_DECLARE) };
