// The data-manager keys of the LPD server (printservices/lpd_*).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define LPD_KEYS(KEY) \
    KEY(pellKeyLPDStringEntries, 0x9001103cu) /* 8 user strings {name 33, value 81} */ \
    KEY(pellKeyLPDQueueEntries, 0x9001103au)  /* 10 print queues of 104 bytes */ \
    KEY(pellKeyLPDDefaultQueue, 0x98011038u)  /* the queue of requests that name an unknown one */ \
    KEY(cKeyPkgPrintLpd, 0x080900e9u)         /* 1: LPD is in the package, 2: not */ \
    KEY(pellKeyLPDCtrl, 0x8801200bu)          /* "lpd-printing" */ \
    KEY(pellKeyLPDTurbo, 0x88012003u)         /* "lpd-turbo": refusals answer a negative acknowledgement */ \
    KEY(pellKeyLPDBanner, 0x88012001u)        /* "banner" */ \
    KEY(pellKeyLPDExit, 0x08014003u)          /* non-zero disables the service */

enum : uint32_t { LPD_KEYS(KEY_DECLARE) };
