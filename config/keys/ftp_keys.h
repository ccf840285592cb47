// The data-manager keys of FTP printing (a print service this card does not build yet).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define FTP_KEYS(KEY) \
    KEY(pellKeyFTPCtrl, 0x8801200au) /* FTP printing enabled */

enum : uint32_t { FTP_KEYS(KEY_DECLARE) };
