// The data-manager keys of the download service's requests and of the firmware download
// device "/dev/dld" that the download paths read and write (maintenance/, component 0x0e;
// the download manager comes with the download issue, so nothing creates them yet).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DOWNLOAD_KEYS(KEY) \
    KEY(cKeyDownloadServer, 0x280e0008u)   /* server transport address: 4 address bytes, port */ \
    KEY(cKeyDownloadDomain, 0x100e0009u)   /* transport domain record, 36 bytes */ \
    KEY(cKeyDownloadFile, 0x180e000au)     /* file name on the server */ \
    KEY(cKeyDownloadControl, 0x080e000bu)  /* 4 starts the download */ \
    KEY(cKeyDLDErrorStatus, 0x080e000du)   /* the download's outcome: 13 done, 9 corrupt, 14 aborted, 20 codesign */ \
    KEY(cKeyDLDSourceText, 0x180e000eu)    /* who downloads: "FTP from <client>" */

enum : uint32_t { DOWNLOAD_KEYS(KEY_DECLARE) };
