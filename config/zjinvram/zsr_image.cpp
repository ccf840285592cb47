// The NVRAM image: its codec, its validity checks, formatting, and saving and restoring one
// field. Numbers are big-endian; addresses are kept with their last octet first.
#include <cstring>

#include "config/dm/dm.h"
#include "config/zjinvram/zsr_image.h"
#include "platform/storage/storage.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/lan_port_keys.h"

namespace zsr {

// Each value is followed by its checksum byte, so an entry takes length + 1 bytes: the gateway at
// offset 39 fills image bytes 57 to 60 and its checksum sits at 61. The last checksum falls on 18
// + 60 + 33 = 111, the last byte of the image. A new entry or length must keep these spans apart.
const Field kFields[10] = {
    {0x001, cKeyLanLinkModeConfigured, FieldKind::Uint, 0, 4},
    {0x002, cKeyBrFactoryMac, FieldKind::Struct, 5, 6},
    {0x004, cKeyMacAddress, FieldKind::Struct, 12, 6},
    {0x008, pellKeyTcpConfigIP, FieldKind::Uint, 19, 4},
    {0x010, cKeyTcpMethod, FieldKind::Uint, 24, 4},
    {0x020, cKeyTcpSubnetMask, FieldKind::Uint, 29, 4},
    {0x200, cKeyTcpGateway, FieldKind::Uint, 39, 4},
    {0x040, kKeyDefaultChoice, FieldKind::Uint, 34, 4},
    {0x080, cKeyBrClientId, FieldKind::Struct, 44, 15},
    {0x100, pellKeyTcpConfigSysName, FieldKind::Str, 60, 33},
};

const Field* fieldOfKey(uint32_t key) {
    for (const Field& f : kFields)
        if (f.key == key) return &f;
    return nullptr;
}

std::mutex& zsrImageLock() {
    static std::mutex lock;
    return lock;
}

namespace {

constexpr uint32_t kMaxDataOffset = 0x390;
constexpr uint8_t kHeaderMagic[3] = {'Z', 'J', 'I'};
constexpr uint8_t kDataMagic[3] = {'D', 'T', 'A'};
// A remainder modulo 255 lies in 0 to 254, so no checksum can equal kStateWriting (0xff). That
// lets the checksum byte double as the mark of a field whose write was not completed.
constexpr uint32_t kChecksumModulus = 255;

// {enumeration, bit value}
constexpr uint32_t kConfigTypes[8][2] = {
    {3, 0x8000}, {4, 0x08}, {5, 0x10}, {6, 0x01}, {7, 0x20}, {8, 0x40}, {9, 0x04}, {10, 0x80},
};
constexpr uint32_t kConfigEnumUnknown = 6;
constexpr uint32_t kConfigBitsUnknown = 0x01;

uint8_t g_image[kImageBytes];
uint32_t g_dataOffset = kDataOffset;

bool isAddress(uint32_t key) { return (key & DM_KEY_TYPE_MASK) == DM_TYPE_IPADDR; }

// An address as the data manager holds it (network order in memory) to and from the image.
void addressToImage(uint32_t value, uint8_t* out) {
    uint8_t octets[4];
    std::memcpy(octets, &value, 4);
    for (int i = 0; i < 4; ++i) out[i] = octets[3 - i];
}
uint32_t addressFromImage(const uint8_t* in) {
    uint8_t octets[4];
    for (int i = 0; i < 4; ++i) octets[i] = in[3 - i];
    uint32_t value;
    std::memcpy(&value, octets, 4);
    return value;
}

int writeByte(int d, uint32_t offset, uint8_t value, bool immediate) {
    g_image[offset] = value;
    return immediate ? zsrWriteImmediate(d, offset, 1, &g_image[offset])
                     : zsrWrite(d, offset, 1, &g_image[offset]);
}

}  // namespace

}  // namespace zsr

using namespace zsr;

extern "C" {

uint8_t* zsrImage(void) { return g_image; }

uint8_t zsrCheckSum(const uint8_t* bytes, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += bytes[i];
    return uint8_t(sum % kChecksumModulus);
}

void zsrNumToPI(uint32_t value, uint32_t count, uint8_t* buffer) {
    for (uint32_t i = 0; i < count; ++i) buffer[count - 1 - i] = uint8_t(value >> (8 * i));
}

void zsrPIToNum(uint32_t* result, uint32_t count, const uint8_t* buffer) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v = (v << 8) | buffer[i];
    *result = v;
}

// Only an exact match counts: 0x10 gives 5, while a combination such as 0x18 gives 6. The save
// uses this direction and the restore the other, so an unlisted method comes back as 0x01.
uint32_t zsrPrePELLConfigTypeGet(uint32_t bits) {
    for (auto& row : kConfigTypes)
        if (row[1] == bits) return row[0];
    return kConfigEnumUnknown;
}

uint32_t zsrPELLConfigTypeGet(uint32_t enumeration) {
    for (auto& row : kConfigTypes)
        if (row[0] == enumeration) return row[1];
    return kConfigBitsUnknown;
}

int zsrNvramGlobalOpen(void) { return 1; }
void zsrNvramGlobalClose(int) {}

int zsrRead(int, uint32_t offset, uint32_t count, uint8_t* buffer) {
    return ezjEngineNvramRead(offset, buffer, count) == int(count) ? 0 : -1;
}

// Reads the eight header bytes into the image even when the answer is 0. The data check depends on
// them, because it takes the block offset from image + 4.
int zsrNvramHdrIsValid(int d, uint8_t* image) {
    if (zsrRead(d, 0, kHeaderBytes, image) != 0) return 0;
    if (std::memcmp(image, kHeaderMagic, 3) != 0 || image[3] == kStateWriting) return 0;
    uint32_t offset = 0;
    zsrPIToNum(&offset, 4, image + 4);
    // The fields sit at fixed offsets, so a data block anywhere else cannot be trusted: the
    // next save formats the image anew.
    return offset == kDataOffset ? 1 : 0;
}

// Loads the 104 bytes from offset 8, which completes the image. Only the magic and the state byte
// are judged here; version and length are left to formatData, and the fields to their own
// checksums.
int zsrNvramDataIsValid(int d, uint8_t* image, uint32_t* dataOffset) {
    uint32_t offset = 0;
    zsrPIToNum(&offset, 4, image + 4);
    if (dataOffset) *dataOffset = offset;
    if (offset != kDataOffset) return 0;
    if (zsrRead(d, offset, kDataBytes, image + kDataOffset) != 0) return 0;
    return std::memcmp(image + kDataOffset, kDataMagic, 3) == 0 &&
                   image[kDataOffset + 3] != kStateWriting
               ? 1
               : 0;
}

int zsrNvramFormatIsValid(int d, uint8_t* image) {
    return zsrNvramHdrIsValid(d, image) && zsrNvramDataIsValid(d, image, &g_dataOffset) ? 1 : 0;
}

// A checksum mismatch ends with 0 before the data manager is touched, so a damaged or half-written
// field leaves the present setting alone.
int zsrDmSetFormatted(uint8_t* image, const Field& f) {
    uint8_t* value = image + kFieldBase + f.offset;
    if (zsrCheckSum(value, f.length) != value[f.length]) return 0;
    switch (f.kind) {
    case FieldKind::Uint: {
        if (isAddress(f.key)) return dmSetIpAddr(f.key, addressFromImage(value), 0);
        uint32_t v = 0;
        zsrPIToNum(&v, 4, value);
        if (f.key == cKeyTcpMethod) v = zsrPELLConfigTypeGet(v);
        return dmSetUint32(f.key, v, 0);
    }
    case FieldKind::Str: {
        char text[64] = {};
        std::memcpy(text, value, f.length);
        // Forces an end within the field's 33 bytes, so at most 32 characters are restored even if
        // the stored text has no terminator.
        text[f.length - 1] = '\0';
        return dmSetString(f.key, text, 0);
    }
    case FieldKind::Struct: return dmSetStruct(f.key, value, f.length, 0);
    }
    return -1;
}

namespace {

// The state byte goes to 0xff first and to 1 last. If the sequence is cut short in between, the
// next check finds 0xff and formats again instead of accepting a partial header.
void formatHeader(int d) {
    if (zsrNvramHdrIsValid(d, g_image)) return;
    writeByte(d, 3, kStateWriting, true);
    std::memcpy(g_image, kHeaderMagic, 3);
    zsrNumToPI(kDataOffset, 4, g_image + 4);
    zsrWrite(d, 4, 4, g_image + 4);
    zsrWrite(d, 0, 3, g_image);
    writeByte(d, 3, kStateValid, true);
}

void formatData(int d) {
    uint32_t offset = 0;
    // Relies on formatHeader having run first, which leaves offset 8 in the image.
    if (zsrNvramDataIsValid(d, g_image, &offset)) {
        uint32_t version = 0, length = 0;
        zsrPIToNum(&version, 2, g_image + kDataOffset + 4);
        zsrPIToNum(&length, 4, g_image + kDataOffset + 6);
        // A block with a higher version or length is kept as it is. One of version 9, say, gets a
        // new block header, while its field bytes stay untouched.
        if (version >= kLayoutVersion && length >= kImageBytes) return;
    }
    writeByte(d, kDataOffset + 3, kStateWriting, true);
    std::memcpy(g_image + kDataOffset, kDataMagic, 3);
    zsrNumToPI(kLayoutVersion, 2, g_image + kDataOffset + 4);
    zsrNumToPI(kImageBytes, 4, g_image + kDataOffset + 6);
    zsrWrite(d, kDataOffset + 4, 6, g_image + kDataOffset + 4);
    zsrWrite(d, kDataOffset, 3, g_image + kDataOffset);
    writeByte(d, kDataOffset + 3, kStateValid, true);
}

void writeField(int d, const Field& f) {
    const uint32_t at = kFieldBase + f.offset;
    uint8_t* value = g_image + at;
    // From here to the last write the checksum byte is 0xff. A return on a failed read leaves it
    // so, and a restore then skips this field rather than bringing back an outdated value.
    writeByte(d, at + f.length, kStateWriting, true);
    // Zeroed so that bytes a getter leaves unfilled are stored as zero.
    uint8_t bytes[64] = {};
    switch (f.kind) {
    case FieldKind::Uint: {
        uint32_t v = 0;
        int r = isAddress(f.key) ? dmGetIpAddr(f.key, &v, 0) : dmGetUint32(f.key, &v, 0);
        if (r < 0) return;
        if (isAddress(f.key)) {
            addressToImage(v, bytes);
        } else {
            if (f.key == cKeyTcpMethod) v = zsrPrePELLConfigTypeGet(v);
            zsrNumToPI(v, 4, bytes);
        }
        break;
    }
    case FieldKind::Str:
        if (dmGetString(f.key, reinterpret_cast<char*>(bytes), f.length, 0) < 0) return;
        break;
    case FieldKind::Struct:
        if (dmGetStruct(f.key, bytes, f.length, 0) < 0) return;
        break;
    }
    std::memcpy(value, bytes, f.length);
    zsrWrite(d, at, f.length, value);
    writeByte(d, at + f.length, zsrCheckSum(value, f.length), true);
}

}  // namespace

// Both format steps reload their part of the image from the NVRAM and write only when it is not
// usable. A mask of 0x018 then saves just the IP address and the method.
int zsrWriteFormattedKeys(int d, uint32_t mask) {
    formatHeader(d);
    formatData(d);
    for (const Field& f : kFields)
        if (mask & f.maskBit) writeField(d, f);
    return 0;
}

}  // extern "C"
