// The "rtlcp" Ethernet driver of the RTL8139C+ controller: the calls the network bring-up,
// the LAN-port code and the console make.
// Included by netif/ and the composition root.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netif/rtlcp/rtl_platform.h"

extern "C" {

// The load routine of the device table: "" is the name query (the name is copied into the
// string); otherwise the unit is the number in front, and the device is probed, self-tested
// and loaded. The END object, or null.
END_OBJ* sysRtlEndLoad(char* initString, void* unused);
// Probes unit's controller and runs the power-on self-test; 0 or -1.
int sysRtlPciInit(int unit);
// Loads the driver from a full load string; the END object, or null.
END_OBJ* rtlEndLoad(char* loadString);
int rtlPerformSelftest(void* buffer, size_t size, uintptr_t registerBase, int interruptLine);

int rtlStart(void* drv);
int rtlStop(void* drv);
int rtlUnload(void* drv);
int rtlIoctl(void* drv, uint32_t cmd, void* data);
int rtlSend(void* drv, M_BLK_ID pkt);
int rtlMCastAddrAdd(void* drv, char* addr);
int rtlMCastAddrDel(void* drv, char* addr);
int rtlMCastAddrGet(void* drv, MULTI_TABLE* table);
int rtlRestart(void* drv);
// Counts the restart in the LAN-port restart counter (key 0x080C0009), then restarts.
int fpDriverRestartRealtek(void* drv);

}  // extern "C"
