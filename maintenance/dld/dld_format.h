// The firmware download file as the download manager reads it: 512-byte blocks, a text
// header, then for each image a partition header, its data and a signature block.
// Plain functions over bytes: the download manager, its tests and the signing tools share them.
// Included by maintenance/dld and tools/; nothing below the subsystems includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dld {

constexpr size_t kBlock = 512;
constexpr size_t kPartitionHeaderBytes = 240;
constexpr uint32_t kHeaderMagic = 0x01234567u;
constexpr size_t kSignatureBytes = 256;      // RSA-2048
constexpr size_t kSignatureTextMax = 600;    // characters copied after "Signature: "

// Image types: one bit each.
enum ImageType : uint32_t {
    kShortStack = 2, kCodeImage = 4, kMicrocode = 8, kAdditional = 0x10, kBios = 0x20, kNls = 0x80,
};

// Text header block.
constexpr size_t kMagicOffset = 0;
constexpr const char kFileMagic[] = "@(#) ZK";
constexpr size_t kPartListOffset = 8;
constexpr size_t kPartListMax = 70;
constexpr size_t kTitleOffset = 0x50;
constexpr const char kFileTitle[] = "@(#) Download File";
constexpr size_t kDateOffset = 99;

// Partition header words (little-endian).
constexpr size_t kTypeOffset = 0x10, kHardwareOffset = 0x14, kAddressOffset = 0x1c,
                 kLengthOffset = 0x20, kFlagsOffset = 0x28, kHeaderMagicOffset = 0x2c,
                 kCrcOffset = 0x30, kCrcLengthOffset = 0x34;
constexpr uint32_t kBiosFlagMask = 3, kBiosFlag = 2;

constexpr const char kSignatureMarker[] = "Signature: ";
constexpr const char kSignatureEnd[] = "==";

uint32_t getWord(const uint8_t* p);
void putWord(uint8_t* p, uint32_t v);

// The name of an image type as status texts show it ("Unknown image type: 0x%x" otherwise).
std::string imageTypeName(uint32_t type);
bool isImageType(uint32_t type);

struct PartitionHeader {
    uint32_t type = 0;
    uint16_t hardware = 0;
    uint32_t address = 0;
    uint32_t length = 0;     // bytes from the header block on
    uint32_t flags = 0;
    bool magic = false;
    uint32_t crc = 0;
    uint32_t crcLength = 0;
};
PartitionHeader parsePartitionHeader(const uint8_t* block);

// The text header check: 0 when good, else the status code (9 format, 31 not for this
// product). The date comes back as "20yymmdd" and whether it is older than the build date
// ("MM/DD/YYYY").
struct FileHeader {
    char date[9] = {};
    bool downgrade = false;
};
int checkFileHeader(const uint8_t* block, const char* partNumber, const char* buildDate,
                     FileHeader* out);

// The Base64 text of a signature block: the characters after "Signature: " up to and with
// "==", both markers in this block; false when the block holds no such text or it is longer
// than kSignatureTextMax.
bool findSignatureText(const uint8_t* block, std::string* text);
// Decodes exactly kSignatureBytes from the text (RFC 4648 alphabet, no line breaks); false for
// any other length or a character outside the alphabet.
bool decodeSignature(const std::string& text, uint8_t out[kSignatureBytes]);
std::string encodeBase64(const uint8_t* data, size_t length);

}  // namespace dld
