// The printer link: the card transport to the printer and the IIO manager behind the
// channel device. The calls other folders use.
#pragma once

#include <cstdint>

#include "printerlink/bp_keys.h"
#include "printerlink/iio_channels.h"

// Creates the transport on the card register block the host handed over (OrselCrbPtr) and
// the DMA manager; with a null block prints the error and creates nothing.
int qioInit(void* crbAddr);
// Creates the IIO manager, which starts "tBpTask". Call after qioInit, then OrselCrbReady.
int iioInit();
// Asks the backplane task to shut the link down (1 orderly, 2 after a host exception) and
// parks the caller for ever.
void iioShutdown(int kind);
// After a host exception (reached through the backplane front end): waits, then kind 0
// reports the exception to the printer, kind 1 also halts the card, kind 2 shuts the
// manager down.
int qioHandleException(uint32_t code, int kind);
bool iioGetBackchannelCrcParsing();
void iioSetBackchannelCrcParsing(bool on);
// Writes the link's state for an exception report into text; returns the characters written.
int iioPrintException(char* text, int length, uint16_t channel, int flag);
// Diagnostic output: requests of the channel device (Irp) and packets of the link (Iio).
void iioEnableTracing();
void iioDisableTracing();
bool iioGetEnableIrpTrace();
void iioSetEnableIrpTrace(bool on);
bool iioGetEnableIioTrace();
void iioSetEnableIioTrace(bool on);
// Console listings of the channel tables.
void iioShowStreamInfo();
void iioShowDgInfo();
// The free routine of network buffers built on the transport's write buffers.
void QioFreeWriteBuffer(uint8_t* buffer);

// How many configuration pages this image registers with the printer (one definition in each
// module: 2 in the full image, 1 in the reduced one).
int iioConfigPageCount();

namespace printerlink {
// Where the link reads and writes its keys: the data manager unless another store is set
// before qioInit.
void bpUseKeys(BpKeys* keys);
// The data manager's key store; creates the keys the link writes that do not exist yet.
BpKeys* dmBpKeys();
// The channel device the manager registers channels with; none until it is set.
void bpUseChannelDevice(ChannelDevice* device);
// Stops the link and frees it (module unload and tests).
void printerLinkDestroy();
}  // namespace printerlink

// Start-up entries.
extern "C" {

int hlioInit(void);
// Creates the link's keys, starts the transport and the manager, and tells the host the
// register block is ready.
int BpInit(void);
int brantle_pruiInit(void);
int CTM(void);
int tai_test_main(void);

}  // extern "C"
