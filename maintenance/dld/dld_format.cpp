// The download file's layout: the text header check, the partition header words and the
// signature block's Base64 text.
#include "maintenance/dld/dld_format.h"

#include <cstdio>
#include <cstring>

namespace dld {

namespace {

constexpr const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The zero check matters because strchr also finds the alphabet's terminator, which would give 64.
// Characters outside the alphabet, '=' among them, give -1.
int base64Value(char c) {
    const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
    return p ? int(p - kAlphabet) : -1;
}

// Two decimal digits at p, or -1.
int twoDigits(const uint8_t* p) {
    int v = 0, digits = 0;
    for (int i = 0; i < 2; ++i) {
        // A blank is accepted only before the first digit: " 7" gives 7, while "7 " and two blanks
        // give -1.
        if (p[i] == ' ' && digits == 0) continue;
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
        ++digits;
    }
    return digits ? v : -1;
}

}  // namespace

uint32_t getWord(const uint8_t* p) {
    // Low byte first, whatever the host's byte order or the pointer's alignment: 78 56 34 12 reads
    // as 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Engine::scanBlock routes on this answer: a block whose type word is not listed here is searched
// for a signature instead of being parsed as a partition header.
bool isImageType(uint32_t type) {
    return type == kShortStack || type == kCodeImage || type == kMicrocode || type == kAdditional ||
           type == kBios || type == kNls;
}

std::string imageTypeName(uint32_t type) {
    switch (type) {
    case kBios: return "Bios/Selftest";
    case kShortStack: return "Short Stack";
    case kCodeImage: return "Code Image";
    case kNls: return "NLS";
    case kMicrocode: return "Microcode";
    case kAdditional: return "Additional";
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "Unknown image type: 0x%x", unsigned(type));
        return text;
    }
    }
}

// Only extracts the words. Engine::hardwareBlock checks hardware and length before the image is
// staged.
PartitionHeader parsePartitionHeader(const uint8_t* b) {
    PartitionHeader h;
    h.type = getWord(b + kTypeOffset);
    h.hardware = uint16_t(getWord(b + kHardwareOffset) & 0xFFFF);
    h.address = getWord(b + kAddressOffset);
    h.length = getWord(b + kLengthOffset);
    h.flags = getWord(b + kFlagsOffset);
    // When set, the length word also counts the header block, so the engine takes one block off
    // it.
    h.magic = getWord(b + kHeaderMagicOffset) == kHeaderMagic;
    h.crc = getWord(b + kCrcOffset);
    h.crcLength = getWord(b + kCrcLengthOffset);
    return h;
}

// Returns 0 or the status code that the engine passes to fail: 9 for a bad layout or date, 31 for
// a part number not listed. The output is written only once these checks have passed.
int checkFileHeader(const uint8_t* block, const char* partNumber, const char* buildDate,
                     FileHeader* out) {
    if (std::memcmp(block + kMagicOffset, kFileMagic, sizeof kFileMagic - 1) != 0 ||
        std::memcmp(block + kTitleOffset, kFileTitle, sizeof kFileTitle - 1) != 0)
        return 9;
    // The part-number list is text: it ends at its first zero byte or after 70 characters.
    std::string list(reinterpret_cast<const char*>(block + kPartListOffset), kPartListMax);
    list.resize(std::strlen(list.c_str()));
    if (!partNumber || !*partNumber || list.find(partNumber) == std::string::npos) return 31;
    const uint8_t* d = block + kDateOffset;
    if (d[2] != '/' || d[5] != '/') return 9;
    int month = twoDigits(d), day = twoDigits(d + 3), year = twoDigits(d + 6);
    // The lower bounds also catch the -1 that twoDigits gives for unreadable text.
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0 || year > 99) return 9;
    int bm = 0, bd = 0, by = 0;
    out->downgrade = false;
    // A null or unparsable build date does not reject the file; downgrade just stays false.
    if (buildDate && std::sscanf(buildDate, "%2d/%2d/%4d", &bm, &bd, &by) == 3) {
        by %= 100;
        // The first differing field decides, from year to day. File 03/15/04 against build
        // 04/01/2004: years are both 4, month 3 is below 4, so it is a downgrade. Equal dates are
        // not.
        out->downgrade = year != by ? year < by : month != bm ? month < bm : day < bd;
    }
    std::snprintf(out->date, sizeof out->date, "20%02d%02d%02d", year, month, day);
    return 0;
}

// Marker and closing "==" must lie in the same block, and only the first marker counts. The text
// returned includes the "==".
bool findSignatureText(const uint8_t* block, std::string* text) {
    const char* b = reinterpret_cast<const char*>(block);
    const size_t markerLength = sizeof kSignatureMarker - 1;
    for (size_t i = 0; i + markerLength <= kBlock; ++i) {
        if (std::memcmp(b + i, kSignatureMarker, markerLength) != 0) continue;
        const size_t start = i + markerLength;
        for (size_t j = start; j + 2 <= kBlock; ++j) {
            if (b[j] != '=' || b[j + 1] != '=') continue;
            const size_t length = j + 2 - start;
            if (length > kSignatureTextMax) return false;
            text->assign(b + start, length);
            return true;
        }
        return false;
    }
    return false;
}

// On false, the output may already be partly written.
bool decodeSignature(const std::string& text, uint8_t out[kSignatureBytes]) {
    // 256 bytes are 85 groups of three and one byte more: 344 characters ending "==".
    constexpr size_t kEncoded = (kSignatureBytes + 2) / 3 * 4;
    if (text.size() != kEncoded || text.compare(kEncoded - 2, 2, "==") != 0) return false;
    size_t n = 0;
    uint32_t bits = 0;
    int have = 0;
    // The 342 characters before "==" carry 2052 bits: 256 bytes and 4 spare bits.
    for (size_t i = 0; i < kEncoded - 2; ++i) {
        int v = base64Value(text[i]);
        if (v < 0) return false;
        // Old bits may run off the top, since only the low 12 at most are still needed.
        bits = bits << 6 | uint32_t(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            if (n >= kSignatureBytes) return false;
            out[n++] = uint8_t(bits >> have);
        }
    }
    // The bits left over by the last character must be zero.
    return n == kSignatureBytes && (bits & ((1u << have) - 1)) == 0;
}

// Missing bytes of the last group count as zero and show as '=': the single byte 0x41 gives
// "QQ==". Empty input gives an empty string.
std::string encodeBase64(const uint8_t* data, size_t length) {
    std::string s;
    for (size_t i = 0; i < length; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < length) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < length) v |= data[i + 2];
        s += kAlphabet[v >> 18 & 63];
        s += kAlphabet[v >> 12 & 63];
        s += i + 1 < length ? kAlphabet[v >> 6 & 63] : '=';
        s += i + 2 < length ? kAlphabet[v & 63] : '=';
    }
    return s;
}

}  // namespace dld
