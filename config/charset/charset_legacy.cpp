// Conversions between Unicode and the 8-bit legacy sets of the printer.
#include "config/charset/charset.h"
#include "config/charset/charset_tables.h"

using namespace charset;

namespace {

constexpr uint16_t kAsciiEnd = 0x80;
constexpr uint16_t kControlEnd = 0xA0;   // 0x80-0x9F pass through every set but Mac OS Roman
constexpr uint16_t kLatinEnd = 0x100;
constexpr uint8_t kNbsp = 0xA0;
constexpr uint8_t kSoftHyphen = 0xAD;
constexpr uint16_t kSection = 0x00A7;
constexpr uint8_t kCyrillicSection = 0xFD;
constexpr uint16_t kCyrillicFirst = 0x0401;
constexpr uint16_t kCyrillicLast = 0x045F;
constexpr uint16_t kCyrillicOffset = 0x0360;
constexpr uint16_t kNumeroSign = 0x2116;
constexpr uint8_t kCyrillicNumero = 0xF0;

uint8_t findWide(const WideCode* table, int count, uint16_t c) {
    for (int i = 0; i < count; ++i)
        if (table[i].character == c) return table[i].code;
    return 0;
}

uint8_t macRoman(uint16_t c) {
    if (c < kAsciiEnd) return uint8_t(c);
    for (int i = 0; i < kMacHigh; ++i)
        if (kMacRomanToUnicode[i] == c) return uint8_t(kAsciiEnd + i);
    return 0;
}

// ISO 8859-5 holds U+0401-U+045F except the three letters whose places the set gives to the
// soft hyphen, the numero sign and the section sign.
bool inIso8859_5(uint16_t c) {
    return c >= kCyrillicFirst && c <= kCyrillicLast && c != 0x040D && c != 0x0450 && c != 0x045D;
}

uint8_t upperHalf(uint16_t c, int encoding) {
    int i = c - kLatinFirst;
    switch (encoding) {
    case NLS_ENC_ROMAN8: return kLatinToRoman8[i];
    case NLS_ENC_ISO_8859_2: return kLatinToIso8859_2[i];
    case NLS_ENC_ISO_8859_9: return kLatinToIso8859_9[i];
    case NLS_ENC_ISO_8859_5:
        if (c == kNbsp || c == kSoftHyphen) return uint8_t(c);
        return c == kSection ? kCyrillicSection : 0;
    case NLS_ENC_ISO_8859_1: return uint8_t(c);
    default: return 0;
    }
}

uint8_t wide(uint16_t c, int encoding) {
    switch (encoding) {
    case NLS_ENC_ROMAN8: return findWide(kRoman8Wide, kRoman8WideCount, c);
    case NLS_ENC_ISO_8859_2:
        if (c >= kLatinExtFirst && c < kLatinExtFirst + kLatinExtCount)
            return kLatinExtToIso8859_2[c - kLatinExtFirst];
        if (c >= kSpacingFirst && c < kSpacingFirst + kSpacingCount)
            return kSpacingToIso8859_2[c - kSpacingFirst];
        return 0;
    case NLS_ENC_ISO_8859_5:
        if (inIso8859_5(c)) return uint8_t(c - kCyrillicOffset);
        return c == kNumeroSign ? kCyrillicNumero : 0;
    case NLS_ENC_ISO_8859_9: return findWide(kIso8859_9Turkish, kTurkishCount, c);
    default: return 0;
    }
}

uint8_t legacyCode(uint16_t c, int encoding) {
    if (c < kAsciiEnd) return uint8_t(c);
    if (encoding == NLS_ENC_MAC_ROMAN) return macRoman(c);
    if (c < kControlEnd) return uint8_t(c);
    if (c < kLatinEnd) return upperHalf(c, encoding);
    return wide(c, encoding);
}

// Appends the UTF-8 form of c at out[at]; false when it does not fit in outSize.
bool appendUtf8(uint16_t c, char* out, size_t outSize, size_t& at) {
    int n = inlined_nlsConvertUnicodeUCS2ToUnicodeUTF8(c, out + at, outSize - at);
    if (n < 0) return false;
    at += size_t(n);
    return true;
}

template <typename ByteToUnicode>
int bytesToUtf8(const char* text, char* out, size_t outSize, ByteToUnicode toUnicode) {
    if (outSize == 0) return 0;
    size_t at = 0;
    out[0] = 0;
    for (; *text; ++text)
        if (!appendUtf8(toUnicode(uint8_t(*text)), out, outSize, at)) break;
    return int(at);
}

}  // namespace

extern "C" {

int nlsConvertUnicodeUCS2ToLegacy(uint16_t c, char* out, int encoding) {
    uint8_t code = legacyCode(c, encoding);
    if (code == 0) {
        *out = NLS_NO_CODE_CHAR;
        return -1;
    }
    *out = char(code);
    return 0;
}

int nlsConvertStringUnicodeUTF8ToLegacy(const char* text, char* out, size_t outSize,
                                        int encoding, int* allConverted) {
    if (allConverted) *allConverted = 1;
    if (outSize == 0) return 0;
    size_t at = 0;
    // Each character takes at least one input byte and gives one output byte, so the same
    // buffer may be both input and output.
    while (at + 1 < outSize) {
        uint16_t c;
        int used = nlsConvertUnicodeUTF8ToUnicodeUCS2(text, &c);
        if (used == 0) break;
        text += used;
        if (nlsConvertUnicodeUCS2ToLegacy(c, &out[at], encoding) != 0 && allConverted)
            *allConverted = 0;
        ++at;
    }
    out[at] = 0;
    return int(at);
}

int nlsTransformStringUnicodeUTF8ToLegacy(char* text, int encoding) {
    return nlsConvertStringUnicodeUTF8ToLegacy(text, text, size_t(nlsUtf8_ByteCount(text)) + 1,
                                               encoding, nullptr);
}

int nlsConvertStringAppleMacRomanToUnicodeUTF8(const char* text, char* out, size_t outSize) {
    return bytesToUtf8(text, out, outSize, [](uint8_t b) {
        return b < kAsciiEnd ? uint16_t(b) : kMacRomanToUnicode[b - kAsciiEnd];
    });
}

int nlsConvertStringISO_8859_1ToUnicodeUTF8(const char* text, char* out, size_t outSize) {
    return bytesToUtf8(text, out, outSize, [](uint8_t b) { return uint16_t(b); });
}

int nlsConvertStringZKRoman8ToISO_8859_1(const char* text, char* out, size_t outSize) {
    if (outSize == 0) return 0;
    size_t at = 0;
    for (; *text && at + 1 < outSize; ++text, ++at) {
        uint8_t b = uint8_t(*text);
        uint16_t c = b < kLatinFirst ? b : kRoman8ToUnicode[b - kLatinFirst];
        // Keeping only the low byte of a wider character would give an unrelated one (U+2014
        // would become a control character).
        out[at] = c == 0 || c >= kLatinEnd ? char(NLS_NO_CODE_CHAR) : char(c);
    }
    out[at] = 0;
    return int(at);
}

}  // extern "C"
