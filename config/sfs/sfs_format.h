// The on-flash format of the file system: sector headers, file records and their checksum.
// Every multi-byte field is little-endian.
// Private to config/sfs/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/sfs/sfs.h"

namespace sfs {

// ---- sector header ----
constexpr size_t kSectorMagicSize = 6;
constexpr char kSectorMagic[] = "SFS1.0";   // stored without the terminator
constexpr size_t kSectorHeaderSize = 12;

struct SectorHeader {
    int16_t logical = 0;
    uint16_t generation = 0;     // + 1 at every compaction of this logical sector
    uint16_t records = 0;        // records written when it was formatted or compacted
};

void encodeSectorHeader(const SectorHeader& h, uint8_t out[kSectorHeaderSize]);
// False when the bytes do not start with the sector magic.
bool decodeSectorHeader(const uint8_t* in, SectorHeader* out);

// ---- file record ----
constexpr size_t kRecordMagicSize = 8;
constexpr char kRecordMagic[] = "SFFSFILE";   // stored without the terminator
constexpr size_t kRecordFixedSize = 20;       // magic to the read-only attribute
constexpr size_t kHeaderLengthBase = 11;      // header length = 11 + name length
constexpr size_t kCrcSize = 2;
constexpr uint32_t kDeletedSize = 0xffffffffu;
constexpr size_t kMaxRecordHeader = kRecordFixedSize + SFS_NAME_MAX + 1;

enum : uint16_t {
    kTypeFile = 0,
    kTypeDirectory = 0x4000,
    kTypeMainImage = 1,
    kTypeSmallImage = 2,
    kTypeSecureStorage = 3,
};

struct RecordHeader {
    uint16_t headerLength = 0;   // counts from the inode number to the name's terminator
    uint16_t inode = 0;
    uint32_t size = 0;           // kDeletedSize marks the deletion of the inode
    uint16_t type = kTypeFile;
    uint16_t readOnly = 0;
    char name[SFS_NAME_MAX + 1] = {};

    bool deleted() const { return size == kDeletedSize; }
    // Bytes from the magic to the name's terminator.
    size_t headerBytes() const { return 10 + headerLength; }
    size_t dataOffset() const { return headerBytes(); }
    // Bytes of the whole record: header, data and, when there is data, its checksum.
    size_t totalBytes() const;
};

// Fills the header length from the name; false for a name that is empty or too long.
bool setRecordName(RecordHeader* h, const char* name);
// Writes the header (magic included); returns its byte count.
size_t encodeRecordHeader(const RecordHeader& h, uint8_t* out);
// Decodes a header from at most avail bytes. False when there is no magic, the header runs
// past avail, its length is out of range, or its name is not terminated where it says.
bool decodeRecordHeader(const uint8_t* in, size_t avail, RecordHeader* out);
bool hasRecordMagic(const uint8_t* in, size_t avail);

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final exclusive or.
uint16_t crc16Arc(const uint8_t* data, size_t length, uint16_t crc = 0);

// Bytes a block of n bytes occupies: whole pages, and an even count.
uint32_t getBlockSize(uint32_t n, uint32_t pageSize);
uint32_t pad16(uint32_t n);

uint16_t getLe16(const uint8_t* p);
uint32_t getLe32(const uint8_t* p);
void putLe16(uint8_t* p, uint16_t v);
void putLe32(uint8_t* p, uint32_t v);

}  // namespace sfs
