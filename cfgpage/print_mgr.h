// The print manager of the configuration pages: its keys and the language of the next page.
// Private to cfgpage/ and its tests.
#pragma once

#include <cstdint>

namespace cfgpage {

// Creates the keys of component 0x41 (each refuses values out of its range); 0 or -1.
int createCfgPrintKeys();
// The printer language of the next page (the override, or the choice of evaluateAvailPdls).
uint32_t currentPdl();

}  // namespace cfgpage
