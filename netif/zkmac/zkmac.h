// The integrated MAC's network driver "zkmac" (unit 1): its load routine for the device
// table and the calls the LAN-port code makes on it.
// Included by the network bring-up and the LAN-port code (netif/).
#pragma once

#include "stack/mux/mux.h"

extern "C" {

// The load routine of the device table: "" asks for the name ("zkmac" is copied into the
// string), otherwise initString holds the unit. The END object, or null.
END_OBJ* sysUmacEndLoad(char* initString, void* pBSP);
// The LAN-port restart: counts it, and takes the MAC and PHY through their set-up again.
void fpDriverRestartUmac(void* driverControl);
// Applies a 16-bit link setting (auto-negotiation << 12 | duplex << 8 | speed << 4).
void umacSetJumpers(void* driverControl, uint16_t setting);

}  // extern "C"
