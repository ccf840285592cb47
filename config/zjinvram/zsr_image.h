// The image in the engine NVRAM and its fields. Every access to the image buffer holds
// zsrImageLock(): the start-up code, both tasks and the deferred writer share it.
// Private to config/zjinvram/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "config/keys/ipconfig_keys.h"

namespace zsr {

enum : uint32_t {
    kImageBytes = 112,
    kHeaderBytes = 8,
    kDataOffset = 8,         // the only data-block offset ever written
    kDataBytes = 104,        // the data block: magic, state, version, length, fields
    kFieldBase = 18,
    kLayoutVersion = 10,
    kStateWriting = 0xff,
    kStateValid = 1,
    kAllFields = 0x3ff,
};

enum : uint32_t {
    kKeyDefaultChoice = cKeyTcpDefaultIp,
};

enum class FieldKind { Uint, Str, Struct };

struct Field {
    uint32_t maskBit;
    uint32_t key;
    FieldKind kind;
    uint32_t offset;  // from kFieldBase
    uint32_t length;  // value bytes; the checksum byte follows
};
// The fields in the order they are saved.
extern const Field kFields[10];
const Field* fieldOfKey(uint32_t key);

std::mutex& zsrImageLock();

}  // namespace zsr

extern "C" {

uint8_t zsrCheckSum(const uint8_t* bytes, uint32_t count);
void zsrNumToPI(uint32_t value, uint32_t count, uint8_t* buffer);
void zsrPIToNum(uint32_t* result, uint32_t count, const uint8_t* buffer);
// Configuration method: bit value -> older enumeration (6 when unknown), and back (1).
uint32_t zsrPrePELLConfigTypeGet(uint32_t bits);
uint32_t zsrPELLConfigTypeGet(uint32_t enumeration);

int zsrNvramGlobalOpen(void);
void zsrNvramGlobalClose(int descriptor);
int zsrRead(int descriptor, uint32_t offset, uint32_t count, uint8_t* buffer);
int zsrWrite(int descriptor, uint32_t offset, uint32_t count, const uint8_t* buffer);
int zsrWriteImmediate(int descriptor, uint32_t offset, uint32_t count, const uint8_t* buffer);

// The caller holds zsrImageLock() for these.
int zsrNvramHdrIsValid(int descriptor, uint8_t* image);
int zsrNvramDataIsValid(int descriptor, uint8_t* image, uint32_t* dataOffset);
int zsrNvramFormatIsValid(int descriptor, uint8_t* image);
// Restores one field from the image; the number of change records (0: nothing changed or
// the field is invalid), or -1.
int zsrDmSetFormatted(uint8_t* image, const zsr::Field& field);
int zsrWriteFormattedKeys(int descriptor, uint32_t mask);

// Start-up steps 3, 5 and 6: sets the certificate fix-up or deferred-write flag and answers
// 1 when the image in the NVRAM is intact and was written by another card.
int zsrDecideRestore(const uint8_t* mac, int haveMac);

// The module's image buffer.
uint8_t* zsrImage(void);

}  // extern "C"
