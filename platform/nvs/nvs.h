// The NVS device "/nvs" over the EEPROM store.
#pragma once

extern "C" {

int nvsInit(void);

}  // extern "C"
