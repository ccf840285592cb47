// The data-manager keys of the configuration pages (cfgpage/: the pages, component 0x32, and
// their print manager, component 0x41).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define CFGPAGE_KEYS(KEY) \
    KEY(cKeyConfigPageIndex, 0x08320001u) /* read-only: lines of the standard page, 1 before it is built */ \
    KEY(cKeyCfgPrintRequest, 0x48410000u)  /* page request: 1, 2, 3, 24, 25, 27 */ \
    KEY(cKeyCfgPrintPort, 0x08410001u)     /* printer port whose languages are used, 0-4 */ \
    KEY(cKeyCfgPrintCurrPdl, 0x08410002u)  /* read: the language of the next page */ \
    KEY(cKeyCfgPdlOverride, 0x88410003u)   /* 0 automatic, 1 PCL, 2 ASCII, 3 PostScript, 4 GL/2 */ \
    KEY(cKeyCfgPdlMask, 0x88410004u)       /* languages allowed: bit 0 PCL, 1 ASCII, 2 PostScript, 3 GL/2 */ \
    KEY(cKeyCfgPageBitMapReq, 0x08410005u) /* PCL page style: 1 text, 2 five languages, 3 bitmap */

enum : uint32_t { CFGPAGE_KEYS(KEY_DECLARE) };
