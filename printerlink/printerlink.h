// The printer link: the card transport to the printer and the IIO manager behind the
// channel device. The calls other folders use.
// Who includes it: the subsystems and start-up, the one face of the link for other folders, and
// every room of the printer link (it includes only common/); the floors below never include it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "printerlink/common/bp_keys.h"
#include "printerlink/common/link_common.h"
#include "printerlink/common/pml_wire.h"
#include "printerlink/common/prui_services.h"

// Blocks the start-up until the printer link is past its wait (its state reads other than 2).
extern "C" void waitBPInit(void);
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
// The free routine of network buffers built on datagram buffers handed to readers.
void IioFreeDatagramBuffer(uint8_t* buffer);

// How many configuration pages this image registers with the printer (one definition in each
// module: 2 in the full image, 1 in the reduced one).
int iioConfigPageCount();

namespace printerlink {
// Where the link reads and writes its keys: the data manager unless another store is set
// before qioInit.
void bpUseKeys(BpKeys* keys);
// The data manager's key store; creates the keys the link writes that do not exist yet.
BpKeys* dmBpKeys();
// The configuration page's lines for the printer's panel (line, text, size, flags out, page):
// the line's length, negative past the page's end. The configuration page registers at its
// activation.
void pruiUseConfigPageLines(std::function<int(int, char*, int, uint32_t*, int)> lines);
// The channel device the manager registers channels with; none until it is set.
void bpUseChannelDevice(ChannelDevice* device);
// Stops the link and frees it (module unload and tests).
void printerLinkDestroy();
// The link has registered its channels (cKeyBpState reads 4 in the link's key store).
bool bpLinkRegistered();
// The key store the link uses (null before the link starts).
BpKeys* bpLinkKeys();

// One print job sent through a job stream on "/dev/hlio/tcpip.0".
struct JobSendResult {
    long long bytes = 0;      // bytes the channel took
    int status = 0;           // zk status of the first failure, 0 when the job went whole
    int channel_errno = 0;    // the channel's error behind it
    std::string back;         // back-channel bytes read after the end of job
};
constexpr int kJobSendTimeoutSeconds = 60;
// Writes what source gives (bytes into the buffer, 0 at the end) as one job and ends it; with
// read_back then reads the back channel until the printer ends the job. Waits are bounded.
JobSendResult jobSend(const std::function<int(char*, int)>& source, bool read_back, int timeout_s);
int jobSendFile(const char* path, bool read_back, JobSendResult* result);
// Reads one PML object of the printer (oid of count sub-identifiers, time-out in
// microseconds): the value's bytes in out, or -1 (-2 time-out, -3 unknown object).
int bpPmlGet(const uint32_t* oid, uint32_t count, void* out, uint32_t size, uint32_t timeout);
// The object after oid (count sub-identifiers, room for 64): its identifier in oid and count,
// its value's bytes in out; -1 with errno as bpPmlGet's.
int bpPmlGetNext(uint32_t* oid, uint32_t* count, void* out, uint32_t size, uint32_t timeout);
// Writes one PML object of the given PML type (0x14 binary, 0x10 string): 0 or more, or -1.
int bpPmlSet(const uint32_t* oid, uint32_t count, uint8_t type, const void* value,
             uint32_t length, uint32_t timeout);
}  // namespace printerlink

namespace printerlink {
struct CtmObject;
// How "tCTMD" sets PML objects in the printer: the PML request transport plugs in here. Until
// one is set the reporter's first set fails and the task ends, as with a printer that does
// not answer.
void ctmUsePmlSetter(std::function<int(const CtmObject&)> setter);
// Frees the backplane data (module unload and tests); BpInit makes it again.
void bpDataDestroy();
}  // namespace printerlink

// The backplane front end.
extern "C" {

// Waits two seconds, then shuts the link down (kind as iioShutdown); does not return.
void bpShutdown(uint8_t kind);
// The link's state for an exception report (flag reduced to 0 or 1); the characters written.
int bpPrintException(char* text, int length, uint16_t channel, int flag);
int bpHandleException(uint16_t code, int kind);
// Hands the link's part of the fatal path to the logging manager (BpInit does).
void bpFatalPathRegister(void);
int bpGetBackchannelCrcParsing(void);
// Sets the switch and key 0x880b0061; 0.
int bpSetBackchannelCrcParsing(uint32_t value);
// Captures the printer's CRC lines (pattern, text, line feed) from back-channel data into
// key 0x580b0062; a null pattern is the built-in one.
int bpParseBackchannelForCrc(const uint8_t* data, int length, uint16_t channel, uint16_t index,
                             const char* pattern);
// The data-manager callbacks of the backplane keys (context: the backplane data).
int bpGetUint32Default(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index);
int bpSetUint32Default(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index);
int bpGetStringDefault(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index);
int bpSetStringDefault(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index);
// Language, page-language mask and PJL flag of printer index (all 0 without the data).
void bpGetPeriphFormatValues(uint32_t index, uint32_t* language, uint32_t* languages, uint32_t* pjl);

// The printer's IEEE-1284 device identifier.
typedef int (*DeviceIdCallback)(int index, const char* token, void* context);
int deviceIdGet(int index, char* buffer, int size);
int deviceIdGetField(int index, const char* name, char* out, int size);
int deviceIdGetEitherField(int index, const char* first, const char* second, char* out, int size);
int deviceIdGetManufacturer(int index, char* out, int size);
int deviceIdGetModel(int index, char* out, int size);
int deviceIdParseHex(const char** text, uint32_t* out);
int deviceIdWildcardStrcmp(const char* pattern, const char* text, int length);
int deviceIdEnumerateTokens(int index, DeviceIdCallback callback, void* context);
int deviceIdEnumerateKeys(int index, DeviceIdCallback callback, void* context);
int deviceIdCountToken(int index, const char* text);

}  // extern "C"

// Start-up entries.
extern "C" {

// Creates the channel device "/dev/hlio" once and makes it the link's channel device.
int hlioInit(void);
// Adds the console command "jobsend FILE [readback]".
void bpJobSendConsoleInit(void);
void hlioShutdown(void);
// Creates the link's keys, starts the transport and the manager, and tells the host the
// register block is ready.
int BpInit(void);
int brantle_pruiInit(void);
int CTM(void);
int tai_test_main(void);

}  // extern "C"
