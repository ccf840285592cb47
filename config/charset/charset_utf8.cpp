// UTF-8 decoding and encoding one character at a time, and the UTF-8 text helpers.
#include <cstring>

#include "config/charset/charset.h"

namespace {

constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationBits = 0x80;
constexpr uint8_t kTwoByteMask = 0xE0;
constexpr uint8_t kTwoByteLead = 0xC0;
constexpr uint8_t kThreeByteMask = 0xF0;
constexpr uint8_t kThreeByteLead = 0xE0;
constexpr uint16_t kBlank = 0x20;
constexpr uint16_t kTwoByteMin = 0x80;     // smaller values in two bytes are overlong
constexpr uint16_t kThreeByteMin = 0x800;  // likewise for three bytes

bool isContinuation(char c) { return (uint8_t(c) & kContinuationMask) == kContinuationBits; }

// Bytes of the stray run that starts at text (a bad lead byte and the continuations after it).
int strayRun(const char* text) {
    // Starting at 1 takes the first byte whatever it is, so a decoding loop moves on even from a
    // lone bad byte. The terminator is no continuation and ends the run.
    int n = 1;
    while (isContinuation(text[n])) ++n;
    return n;
}

// The value comes in holding the lead byte's payload and gains six bits per continuation: E2 82 AC
// goes 0x2, 0x82, 0x20AC. Three bytes carry 4 + 6 + 6 bits, which just fill the uint16_t.
int decodeMulti(const char* text, int continuations, uint16_t value, uint16_t minimum,
                uint16_t* out) {
    for (int i = 1; i <= continuations; ++i) {
        // The terminator fails this test too, so a sequence cut off by the end of the text is
        // never read past it.
        if (!isContinuation(text[i])) {
            *out = kBlank;   // the byte that broke the sequence starts the next character
            return i;
        }
        value = uint16_t((value << 6) | (uint8_t(text[i]) & 0x3F));
    }
    // An overlong form would smuggle in characters (a NUL among them) that the shortest form
    // never gives.
    *out = value < minimum ? kBlank : value;
    return continuations + 1;
}

int length(const char* text) { return int(std::strlen(text)); }

}  // namespace

extern "C" {

int nlsConvertUnicodeUTF8ToUnicodeUCS2(const char* text, uint16_t* out) {
    uint8_t lead = uint8_t(text[0]);
    if (lead == 0) {
        *out = 0;
        return 0;
    }
    if (lead < 0x80) {
        *out = lead;
        return 1;
    }
    if ((lead & kTwoByteMask) == kTwoByteLead)
        return decodeMulti(text, 1, lead & 0x1F, kTwoByteMin, out);
    if ((lead & kThreeByteMask) == kThreeByteLead)
        return decodeMulti(text, 2, lead & 0x0F, kThreeByteMin, out);
    *out = kBlank;
    // Leads from 0xF0 up end here with the stray continuations. F0 9F 98 80 is taken as one run of
    // four bytes and gives a single blank, since UCS-2 has no room for characters above U+FFFF.
    return strayRun(text);
}

int inlined_nlsConvertUnicodeUCS2ToUnicodeUTF8(uint16_t c, char* out, size_t outSize) {
    int n = c < kTwoByteMin ? 1 : c < kThreeByteMin ? 2 : 3;
    // The terminator needs a byte of its own, so U+20AC takes a buffer of 4. Checking before any
    // write means a character is stored whole or not at all.
    if (outSize < size_t(n) + 1) {
        if (outSize > 0) out[0] = 0;
        return -1;
    }
    if (n == 1) {
        out[0] = char(c);
    } else if (n == 2) {
        out[0] = char(kTwoByteLead | (c >> 6));
        out[1] = char(kContinuationBits | (c & 0x3F));
    } else {
        out[0] = char(kThreeByteLead | (c >> 12));
        out[1] = char(kContinuationBits | ((c >> 6) & 0x3F));
        out[2] = char(kContinuationBits | (c & 0x3F));
    }
    out[n] = 0;
    return n;
}

int nlsConvertUnicodeUCS2ToUnicodeUTF8(uint16_t c, char* out, size_t outSize) {
    return inlined_nlsConvertUnicodeUCS2ToUnicodeUTF8(c, out, outSize);
}

int inlined_zkNLSConvertUnicodeUCS2ToUnicodeUTF8(uint16_t c, char* out, size_t outSize) {
    return inlined_nlsConvertUnicodeUCS2ToUnicodeUTF8(c, out, outSize);
}

int nlsUtf8_ByteCount(const char* text) { return text ? length(text) : 0; }

int nlsUtf8_CharCount(const char* text) {
    if (!text) return 0;
    int n = 0;
    // Only bytes that start a character are counted, so stray continuations add nothing here
    // although the decoder gives a blank for them.
    for (; *text; ++text)
        if (!isContinuation(*text)) ++n;
    return n;
}

// Continuations are skipped before the count is compared, so the result is the first byte of
// character n. A negative n matches no count and gives the end of the text.
int nlsUtf8_CharOffset(const char* text, int n) {
    int chars = 0;
    int i = 0;
    for (; text[i]; ++i) {
        if (isContinuation(text[i])) continue;
        if (chars == n) return i;
        ++chars;
    }
    return i;
}

void nlsUtf8_Truncate(char* text, int n) {
    if (n < 0) return;
    text[nlsUtf8_CharOffset(text, n)] = 0;
}

int nlsUtf8_TruncateAtByteOffset(char* text, int offset) {
    int len = length(text);
    if (offset < 0 || offset >= len) return len;
    int cut = offset;
    // Only a cut that lands on a continuation splits a character. In n, a, C3, AF an offset of 3
    // points at AF, steps back to C3 and leaves "na".
    if (isContinuation(text[cut])) {
        while (cut > 0 && isContinuation(text[cut])) --cut;
        // The split character goes; a run of stray continuations after plain text goes too.
        if (uint8_t(text[cut]) < 0x80) ++cut;
    }
    text[cut] = 0;
    return cut;
}

int nlsUtf8_DeleteAtFront(char* text, int n) {
    if (n <= 0) return 0;
    int off = nlsUtf8_CharOffset(text, n);
    // The two ranges overlap, hence memmove; the extra byte carries the terminator along.
    std::memmove(text, text + off, size_t(length(text + off)) + 1);
    return off;
}

int nlsUtf8_ReplaceAtFront(char* text, const char* replacement) {
    int wantChars = nlsUtf8_CharCount(replacement);
    int wantBytes = length(replacement);
    int chars = 0;
    int bytes = 0;
    while (chars < wantChars || bytes < wantBytes) {
        // Nothing has been written yet at this point, which is what leaves the text whole on
        // failure.
        if (!text[bytes]) return -1;
        bytes = nlsUtf8_CharOffset(text, chars + 1);
        ++chars;
    }
    // The loop ended with bytes >= wantBytes, so the tail moves towards the front or stays where
    // it is.
    std::memmove(text + wantBytes, text + bytes, size_t(length(text + bytes)) + 1);
    std::memcpy(text, replacement, size_t(wantBytes));
    return 0;
}

void nlsUtf8_FixLabelAndValue(char* label, char* value, int width, const char* ellipsis) {
    if (width < 0) width = 0;
    nlsUtf8_Truncate(label, width);
    // With width 12 and the label "IP" the room is 12 - 2 - 1 = 9. A value of 15 characters then
    // loses its first 6, and a "..." replaces the next 3, so 9 remain.
    int room = width - nlsUtf8_CharCount(label) - 1;
    if (room <= 0) {
        value[0] = 0;
        return;
    }
    int chars = nlsUtf8_CharCount(value);
    if (chars <= room) return;
    nlsUtf8_DeleteAtFront(value, chars - room);
    // The result can be ignored: when the value has fewer bytes than the ellipsis, it stays cut
    // but unmarked.
    if (ellipsis && nlsUtf8_CharCount(ellipsis) <= room) nlsUtf8_ReplaceAtFront(value, ellipsis);
}

void nlsUtf8_PrintStringInfo(const char*) {}

}  // extern "C"
