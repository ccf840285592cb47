// Character stepping, cutting and comparing of NUL-terminated UTF-8 texts.
#include <cstring>

#include "platform/zktools/zktools.h"

namespace zkTools::utf8 {

namespace {

// Steps through NUL-terminated UTF-8 by whole characters, and builds counting, cutting and front
// deletion on that one step. Stepping does not validate: a character is a byte and the
// continuation bytes after it. The UTF-16 helpers do validate, by running the strict converters.
constexpr unsigned char kAsciiEnd = 0x80;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationMark = 0x80;
constexpr UTF16 kBlank = 0x20;
constexpr UTF32 kLastBmpValue = 0xFFFF;
// Bytes the longest UTF-8 sequence takes.
constexpr size_t kMaxSequence = 4;

bool isContinuation(unsigned char b) { return (b & kContinuationMask) == kContinuationMark; }

unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

const char* utf8_next_char_addr(const char* text) {
    auto b = static_cast<unsigned char>(*text);
    // Stays on the terminator, so repeated stepping cannot run past the end of the text.
    if (b == 0) return text;
    ++text;
    // Otherwise the continuation bytes are skipped; the terminator is not one, so a cut-off
    // sequence ends there.
    if (b < kAsciiEnd) return text;
    while (isContinuation(static_cast<unsigned char>(*text))) ++text;
    return text;
}

char* utf8_next_char_addr(char* text) {
    return const_cast<char*>(utf8_next_char_addr(static_cast<const char*>(text)));
}

const char* utf8_next_N_char_addr(const char* text, int count) {
    for (int i = 0; i < count && *text; ++i) text = utf8_next_char_addr(text);
    return text;
}

char* utf8_next_N_char_addr(char* text, int count) {
    return const_cast<char*>(utf8_next_N_char_addr(static_cast<const char*>(text), count));
}

int utf8_char_count(const char* text) {
    int count = 0;
    for (; *text; text = utf8_next_char_addr(text)) ++count;
    return count;
}

void utf8_byte_truncate(char* text, int count) {
    char* cut = text;
    while (*cut) {
        char* next = utf8_next_char_addr(cut);
        // The limit is in bytes, but a character crossing it is dropped whole: "a" and a two-byte
        // letter cut to 2 leave "a".
        if (next - text > count) break;
        cut = next;
    }
    *cut = '\0';
}

void utf8_char_truncate(char* text, int count) { *utf8_next_N_char_addr(text, count) = '\0'; }

void utf8_delete_front_chars(char* text, int count) {
    char* rest = utf8_next_N_char_addr(text, count);
    // The ranges overlap, hence memmove; the extra byte carries the terminator along.
    memmove(text, rest, strlen(rest) + 1);
}

void convert_utf8_to_utf16_BMP(const char* text, UTF16& unit) {
    auto* source = reinterpret_cast<const UTF8*>(text);
    if (*source < kAsciiEnd) {
        unit = *source;
        return;
    }
    UTF32 value = 0;
    UTF32* target = &value;
    ConvertUTF8toUTF32(&source, source + strnlen(text, kMaxSequence), &target, target + 1,
                       strictConversion);
    // The result code is no guide: a second character among the four bytes reports a full target
    // although the first was decoded. Whether target moved tells.
    bool decoded = target != &value;
    unit = decoded && value <= kLastBmpValue ? UTF16(value) : kBlank;
}

int convert_utf8_to_utf16(const char* text, UTF16* buffer, int bufferBytes) {
    if (!text || !buffer || bufferBytes < 0) return -1;
    auto* source = reinterpret_cast<const UTF8*>(text);
    UTF16* target = buffer;
    // The size is given in bytes and rounded down to whole units: 7 bytes hold 3.
    ConversionResult result =
        ConvertUTF8toUTF16(&source, source + strlen(text), &target,
                           buffer + bufferBytes / int(sizeof(UTF16)), strictConversion);
    return result == conversionOK ? 0 : -1;
}

int strnicmp(const char* a, const char* b, int count) {
    for (int i = 0; i < count; ++i) {
        unsigned char ca = lowerAscii(static_cast<unsigned char>(a[i]));
        unsigned char cb = lowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        // Equal so far and both ended, so neither text is read past its terminator.
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace zkTools::utf8
