// Conversions between UTF-8, UTF-16 and UTF-32 as the Unicode standard defines the encoding
// forms: well-formed UTF-8 by the byte ranges of its table of well-formed sequences (no
// overlong forms, no surrogates, nothing above U+10FFFF), surrogate pairs in UTF-16.
#include "platform/zktools/zktools.h"

namespace zkTools::utf8 {

namespace {

// Converts text between the three encoding forms with a single loop: take reads one scalar value
// from the source, put writes it to the target, and overloading on the unit type picks the right
// pair. The public conversions only fix the types. Both positions move only after a whole
// character was read and written, so when a conversion stops early the caller's pointers rest on
// the first character not converted and the call can be resumed from there. Nothing is kept
// between calls.
constexpr UTF32 kReplacementCharacter = 0xFFFD;
constexpr UTF32 kMaxScalar = 0x10FFFF;
constexpr UTF32 kMaxBmp = 0xFFFF;
constexpr UTF32 kHighSurrogateFirst = 0xD800;
constexpr UTF32 kHighSurrogateLast = 0xDBFF;
constexpr UTF32 kLowSurrogateFirst = 0xDC00;
constexpr UTF32 kLowSurrogateLast = 0xDFFF;
// Taken off before a surrogate pair is built, which leaves a 20-bit value: ten bits for each half.
constexpr UTF32 kSupplementaryBase = 0x10000;
constexpr int kSurrogateShift = 10;
constexpr UTF32 kLowTenBits = 0x3FF;

constexpr UTF8 kContinuationFirst = 0x80;
constexpr UTF8 kContinuationLast = 0xBF;
constexpr int kPayloadBits = 6;
constexpr UTF8 kPayloadMask = 0x3F;

bool isHighSurrogate(UTF32 c) { return c >= kHighSurrogateFirst && c <= kHighSurrogateLast; }
bool isLowSurrogate(UTF32 c) { return c >= kLowSurrogateFirst && c <= kLowSurrogateLast; }
// Surrogates are values reserved for UTF-16 pairs, so they are not characters even though they lie
// below the maximum.
bool isScalar(UTF32 c) {
    return c <= kMaxScalar && !(c >= kHighSurrogateFirst && c <= kLowSurrogateLast);
}

// Bytes a sequence takes by its lead byte; 0 for a byte that cannot lead one.
int sequenceLength(UTF8 lead) {
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms of
    // ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    // Lead bytes from 0xF5 up would give values beyond U+10FFFF.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The range the second byte must lie in after this lead byte.
void secondByteRange(UTF8 lead, UTF8& low, UTF8& high) {
    low = kContinuationFirst;
    high = kContinuationLast;
    // For example, E0 9F BF would decode to 0x7FF, which fits in two bytes, and ED A0 80 to the
    // surrogate 0xD800.
    if (lead == 0xE0) low = 0xA0;        // below: overlong
    else if (lead == 0xED) high = 0x9F;  // above: surrogates
    else if (lead == 0xF0) low = 0x90;   // below: overlong
    else if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
}

enum SequenceCheck { sequenceLegal, sequenceIllegal, sequenceTruncated };

// Checks the sequence at s with available bytes left; a sequence cut off by the end counts as
// truncated only when the bytes present are a well-formed beginning.
SequenceCheck checkSequence(const UTF8* s, long available, int& length) {
    // Needs at least one byte at s. The length is set from the lead byte even when the check then
    // fails.
    length = sequenceLength(s[0]);
    if (length == 0) return sequenceIllegal;
    for (int i = 1; i < length; ++i) {
        // Tested before the byte is read, so nothing past the available bytes is touched. E2 82 at
        // the end is truncated, while E2 41 is illegal because the bad byte is met first.
        if (i >= available) return sequenceTruncated;
        UTF8 low = kContinuationFirst, high = kContinuationLast;
        if (i == 1) secondByteRange(s[0], low, high);
        if (s[i] < low || s[i] > high) return sequenceIllegal;
    }
    return sequenceLegal;
}

// Relies on checkSequence having accepted these bytes, as it does no checks itself.
UTF32 decodeSequence(const UTF8* s, int length) {
    // Indexed by sequence length; the entry for 0 only fills the place.
    static constexpr UTF8 kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    UTF32 value = s[0] & kLeadMask[length];
    // E2 82 AC: the lead gives 0x2, the second byte makes it 0x82 and the third 0x20AC.
    for (int i = 1; i < length; ++i) value = (value << kPayloadBits) | (s[i] & kPayloadMask);
    return value;
}

// ---- target writers: false when the character does not fit ----

bool put(UTF32 c, UTF32*& target, UTF32* end) {
    if (target >= end) return false;
    *target++ = c;
    return true;
}

bool put(UTF32 c, UTF16*& target, UTF16* end) {
    if (c <= kMaxBmp) {
        if (target >= end) return false;
        *target++ = UTF16(c);
        return true;
    }
    // Both halves or none: a pair is never split at the end of the target.
    if (end - target < 2) return false;
    // U+1F600 becomes 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give
    // DE00.
    c -= kSupplementaryBase;
    *target++ = UTF16(kHighSurrogateFirst + (c >> kSurrogateShift));
    *target++ = UTF16(kLowSurrogateFirst + (c & kLowTenBits));
    return true;
}

bool put(UTF32 c, UTF8*& target, UTF8* end) {
    static constexpr UTF8 kLeadMark[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    int length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < kSupplementaryBase ? 3 : 4;
    // Checked before the first byte is written, so a sequence that does not fit leaves the target
    // untouched.
    if (end - target < length) return false;
    // Filled from the back, because the lowest six bits belong in the last byte. U+20AC writes AC,
    // then 82, and the remaining 0x2 joins the lead mark as E2.
    for (int i = length - 1; i > 0; --i) {
        target[i] = UTF8(kContinuationFirst | (c & kPayloadMask));
        c >>= kPayloadBits;
    }
    target[0] = UTF8(kLeadMark[length] | c);
    target += length;
    return true;
}

// ---- source readers: the next scalar and how many units it took ----

ConversionResult take(const UTF8* s, const UTF8* end, ConversionFlags, UTF32& c, int& used) {
    switch (checkSequence(s, end - s, used)) {
        case sequenceIllegal: return sourceIllegal;
        case sequenceTruncated: return sourceExhausted;
        case sequenceLegal: break;
    }
    c = decodeSequence(s, used);
    return conversionOK;
}

ConversionResult take(const UTF16* s, const UTF16* end, ConversionFlags flags, UTF32& c,
                      int& used) {
    c = s[0];
    used = 1;
    if (isHighSurrogate(c)) {
        // A high surrogate as the last unit may still be completed by further input, so it counts
        // as exhausted whatever the flags say.
        if (end - s < 2) return sourceExhausted;
        if (isLowSurrogate(s[1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = kSupplementaryBase + ((c - kHighSurrogateFirst) << kSurrogateShift) +
                (s[1] - kLowSurrogateFirst);
            used = 2;
            return conversionOK;
        }
    } else if (!isLowSurrogate(c)) {
        return conversionOK;
    }
    // Reached by a lone low surrogate, or by a high one with something else behind it. used is
    // still 1, so the unit that follows is read on its own next.
    if (flags == strictConversion) return sourceIllegal;
    c = kReplacementCharacter;   // an unpaired surrogate
    return conversionOK;
}

ConversionResult take(const UTF32* s, const UTF32*, ConversionFlags flags, UTF32& c, int& used) {
    c = s[0];
    used = 1;
    if (isScalar(c)) return conversionOK;
    // Covers surrogate values and everything above the maximum.
    if (flags == strictConversion) return sourceIllegal;
    c = kReplacementCharacter;
    return conversionOK;
}

template <typename From, typename To>
ConversionResult convert(const From** sourceStart, const From* sourceEnd, To** targetStart,
                         To* targetEnd, ConversionFlags flags) {
    const From* source = *sourceStart;
    To* target = *targetStart;
    ConversionResult result = conversionOK;
    while (source < sourceEnd) {
        UTF32 c = 0;
        int used = 0;
        // take reads the first unit without a check of its own; the loop condition guarantees
        // there is one.
        result = take(source, sourceEnd, flags, c, used);
        if (result != conversionOK) break;
        // Leaves before source advances, so the character that found no room is read again by the
        // next call.
        if (!put(c, target, targetEnd)) {
            result = targetExhausted;
            break;
        }
        source += used;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

}  // namespace

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags) {
    return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags) {
    return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags) {
    return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags) {
    return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags) {
    return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags) {
    return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags);
}

bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
    if (!source || source >= sourceEnd) return false;
    int length = 0;
    // Looks at the first sequence only; bytes after it do not affect the answer.
    return checkSequence(source, sourceEnd - source, length) == sequenceLegal;
}

}  // namespace zkTools::utf8
