// The data-manager keys of the firmware download device "/dev/dld" and of its download objects
// (maintenance/dld, component 0x0e): the download paths read and write them.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DOWNLOAD_KEYS(KEY) \
    KEY(cKeyDLDCIAddress, 0x080e0000u)     /* address word of the main image's partition header */ \
    KEY(cKeyDLDCILength, 0x080e0001u)      /* length word of the main image's partition header */ \
    KEY(cKeyDLDSSAddress, 0x080e0002u)     /* the same for the other images */ \
    KEY(cKeyDLDSSLength, 0x080e0003u) \
    KEY(cKeyDLDErrorText, 0x180e000cu)     /* the status text, up to 150 characters */ \
    KEY(pellKeyEnableCodeVerify, 0x080e000fu) /* code-signature verification: always 1 here */ \
    KEY(cKeyDLDActive, 0x080e0010u)        /* 1 during the first minute after an open */ \
    KEY(cKeyDownloadServer, 0x280e0008u)   /* server transport address: 4 address bytes, port */ \
    KEY(cKeyDownloadDomain, 0x100e0009u)   /* transport domain record, 36 bytes */ \
    KEY(cKeyDownloadFile, 0x180e000au)     /* file name on the server */ \
    KEY(cKeyDownloadControl, 0x080e000bu)  /* 4 starts the download */ \
    KEY(cKeyDLDErrorStatus, 0x080e000du)   /* the numbered status: 13 done, 15 in progress, 9 corrupt, 14 error, 20 codesign */ \
    KEY(cKeyDLDSourceText, 0x180e000eu)    /* who downloads: "FTP from <client>" */

enum : uint32_t { DOWNLOAD_KEYS(KEY_DECLARE) };
