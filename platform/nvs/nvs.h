// The NVS device "/nvs": one file, "dm", in the EEPROM store behind a CRC-protected header.
// Without an EEPROM (the product's case) the device does not exist.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <cstdint>

#include "platform/io/io.h"

extern "C" {

enum {
    NVS_HEADER_OFFSET = 48,     // EEPROM bytes 0..47 belong to others
    NVS_DATA_OFFSET = 52,
    NVS_NO_FILE = 0xFFFF,       // data length of a store without a file
};

// The status record of FIOFSTATGET.
enum { NVS_S_IFREG = 0x8000, NVS_S_IRUSR = 0x100, NVS_S_IWUSR = 0x80 };
struct NvsStat {
    DEV_HDR* st_dev;
    int st_size;
    int st_mode;
    int st_flags;
};

int nvsInit(void);
int nvsDevDelete(const char* name);

intptr_t nvsOpen(DEV_HDR* device, const char* name, int flags, int mode);
intptr_t nvsCreat(DEV_HDR* device, const char* name, int mode);
int nvsClose(intptr_t value);
int nvsRead(intptr_t value, char* buffer, int length);
int nvsWrite(intptr_t value, const char* buffer, int length);
int nvsRemove(DEV_HDR* device, const char* name);
int nvsIoctl(intptr_t value, int command, intptr_t argument);

// ---- the store ----
int eeNvsInit(void);
int eeNvsGetSize(void);
int eeNvsGetDataLength(int* length);   // -1 also when the store holds no file
int eeNvsSetDataLength(int length);    // NVS_NO_FILE removes the file
int eeNvsRead(int offset, void* buffer, int count);
int eeNvsWrite(int offset, const void* buffer, int count);
int eeNvsReset(void);
// Writes only the bytes in which the two images differ.
int eeNvsUpdate(const uint8_t* newImage, const uint8_t* oldImage, int size);

// The header's CRC: reflected CRC-16 of polynomial 0x8005, four bits at a time, from 1.
uint16_t getCRC(const uint8_t* data, int length);
int checkCRC(const uint8_t* header);   // 1 when bytes 0-1 hold the CRC of bytes 2-3
void setCRC(uint8_t* header);

}  // extern "C"
