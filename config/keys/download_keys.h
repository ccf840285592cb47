// The data-manager keys of the firmware download device "/dev/dld" that the download paths read
// and write (the download manager does not exist on this card yet).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define DOWNLOAD_KEYS(KEY) \
    KEY(cKeyDLDErrorStatus, 0x080e000du)   /* the download's outcome: 13 done, 9 corrupt, 14 aborted, 20 codesign */ \
    KEY(cKeyDLDSourceText, 0x180e000eu)    /* who downloads: "FTP from <client>" */

enum : uint32_t { DOWNLOAD_KEYS(KEY_DECLARE) };
