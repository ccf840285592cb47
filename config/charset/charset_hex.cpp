// Hexadecimal text and binary strings.
#include <cstring>

#include "config/charset/charset.h"

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kDigitsPerByte = 2;
}  // namespace

extern "C" {

// A character that is no hex digit gives 0, the same as '0' does, so a caller that must reject bad
// text has to check it first.
int nlsConvertHexToNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int nlsConvertAsciiHexToBinaryString(const char* hex, uint8_t* out, size_t outSize) {
    size_t len = std::strlen(hex);
    size_t written = 0;
    size_t i = 0;
    if (outSize == 0) return 0;
    // For "abc" the lone a gives 0x0A and the pairs start at b, so bc gives 0xBC and hex[i + 1]
    // stays inside the text.
    if (len % kDigitsPerByte == 1) {
        out[written++] = uint8_t(nlsConvertHexToNibble(hex[0]));
        i = 1;
    }
    // What is left after a lone first digit is whole pairs.
    for (; i < len && written < outSize; i += kDigitsPerByte)
        out[written++] = uint8_t(nlsConvertHexToNibble(hex[i]) << 4 |
                                 nlsConvertHexToNibble(hex[i + 1]));
    return int(written);
}

int nlsConvertBinaryStringToAsciiHex(const uint8_t* bytes, size_t count, char* out,
                                     size_t outSize) {
    if (outSize == 0) return 0;
    size_t at = 0;
    // The strict comparison keeps one byte for the terminator: with outSize 6 the loop ends at at
    // = 4, after two bytes.
    for (size_t i = 0; i < count && at + kDigitsPerByte < outSize; ++i) {
        out[at++] = kHexDigits[bytes[i] >> 4];
        out[at++] = kHexDigits[bytes[i] & 0xF];
    }
    out[at] = 0;
    return int(at);
}

}  // extern "C"
