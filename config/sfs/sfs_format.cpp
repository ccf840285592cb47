#include "config/sfs/sfs_format.h"

#include <cstring>

namespace sfs {

namespace {
constexpr size_t kOffHeaderLength = 8;
constexpr size_t kOffInode = 10;
constexpr size_t kOffSize = 12;
constexpr size_t kOffType = 16;
constexpr size_t kOffReadOnly = 18;
constexpr size_t kOffName = 20;
constexpr uint16_t kCrcPolynomial = 0xA001;
}  // namespace

uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t getLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void encodeSectorHeader(const SectorHeader& h, uint8_t out[kSectorHeaderSize]) {
    memcpy(out, kSectorMagic, kSectorMagicSize);
    putLe16(out + 6, uint16_t(h.logical));
    putLe16(out + 8, h.generation);
    putLe16(out + 10, h.records);
}

bool decodeSectorHeader(const uint8_t* in, SectorHeader* out) {
    if (memcmp(in, kSectorMagic, kSectorMagicSize) != 0) return false;
    out->logical = int16_t(getLe16(in + 6));
    out->generation = getLe16(in + 8);
    out->records = getLe16(in + 10);
    return true;
}

size_t RecordHeader::totalBytes() const {
    if (deleted() || size == 0) return headerBytes();
    return headerBytes() + size + kCrcSize;
}

bool setRecordName(RecordHeader* h, const char* name) {
    size_t n = strnlen(name, SFS_NAME_MAX + 1);
    if (n == 0 || n > SFS_NAME_MAX) return false;
    memset(h->name, 0, sizeof h->name);
    memcpy(h->name, name, n);
    h->headerLength = uint16_t(kHeaderLengthBase + n);
    return true;
}

size_t encodeRecordHeader(const RecordHeader& h, uint8_t* out) {
    memcpy(out, kRecordMagic, kRecordMagicSize);
    putLe16(out + kOffHeaderLength, h.headerLength);
    putLe16(out + kOffInode, h.inode);
    putLe32(out + kOffSize, h.size);
    putLe16(out + kOffType, h.type);
    putLe16(out + kOffReadOnly, h.readOnly);
    size_t nameBytes = h.headerLength - kHeaderLengthBase + 1;
    memcpy(out + kOffName, h.name, nameBytes);
    return h.headerBytes();
}

bool hasRecordMagic(const uint8_t* in, size_t avail) {
    return avail >= kRecordMagicSize && memcmp(in, kRecordMagic, kRecordMagicSize) == 0;
}

bool decodeRecordHeader(const uint8_t* in, size_t avail, RecordHeader* out) {
    if (avail < kRecordFixedSize || !hasRecordMagic(in, avail)) return false;
    uint16_t length = getLe16(in + kOffHeaderLength);
    if (length < kHeaderLengthBase + 1 || length > kHeaderLengthBase + SFS_NAME_MAX) return false;
    size_t nameLength = length - kHeaderLengthBase;
    if (10u + length > avail) return false;
    const char* name = reinterpret_cast<const char*>(in + kOffName);
    if (name[nameLength] != '\0' || strnlen(name, nameLength) != nameLength) return false;
    out->headerLength = length;
    out->inode = getLe16(in + kOffInode);
    out->size = getLe32(in + kOffSize);
    out->type = getLe16(in + kOffType);
    out->readOnly = getLe16(in + kOffReadOnly);
    memset(out->name, 0, sizeof out->name);
    memcpy(out->name, name, nameLength);
    return true;
}

uint16_t crc16Arc(const uint8_t* data, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ kCrcPolynomial) : uint16_t(crc >> 1);
    }
    return crc;
}

uint32_t pad16(uint32_t n) { return (n + 1) & ~1u; }

uint32_t getBlockSize(uint32_t n, uint32_t pageSize) {
    uint32_t pages = (n + pageSize - 1) / pageSize;
    return pad16(pages * pageSize);
}

}  // namespace sfs
