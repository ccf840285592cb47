// Character-set conversions between UTF-8, UCS-2 and the printer's 8-bit legacy sets, and the
// small UTF-8 and hexadecimal helpers built on them.
//
// Every call that writes a string takes the size of its output buffer and never writes past
// it; a result that does not fit is cut at a character boundary and always terminated.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Legacy encoding codes. Any other code has no characters above 0x9F.
enum {
    NLS_ENC_ROMAN8 = 0,
    NLS_ENC_ISO_8859_2 = 2,
    NLS_ENC_ISO_8859_9 = 3,
    NLS_ENC_ISO_8859_5 = 5,
    NLS_ENC_MAC_ROMAN = 6,
    NLS_ENC_ISO_8859_1 = 0x7E,
};

// The byte written for a character that has no code in the target set.
enum { NLS_NO_CODE_CHAR = '-' };

// ---- UTF-8 and UCS-2 ----
// Decodes one character; returns the bytes consumed, 0 at the terminator. Malformed input
// gives a blank (0x20).
int nlsConvertUnicodeUTF8ToUnicodeUCS2(const char* text, uint16_t* out);
// Encodes one character followed by a terminator; returns the bytes written without the
// terminator (1 to 3), or -1 (with only a terminator written, if there is room) when
// outSize cannot hold them.
int inlined_nlsConvertUnicodeUCS2ToUnicodeUTF8(uint16_t character, char* out, size_t outSize);
int nlsConvertUnicodeUCS2ToUnicodeUTF8(uint16_t character, char* out, size_t outSize);
int inlined_zkNLSConvertUnicodeUCS2ToUnicodeUTF8(uint16_t character, char* out, size_t outSize);

// ---- legacy sets ----
// 0 with the code in *out, or -1 with *out = NLS_NO_CODE_CHAR.
int nlsConvertUnicodeUCS2ToLegacy(uint16_t character, char* out, int encoding);
// Converts a UTF-8 text; characters without a code become NLS_NO_CODE_CHAR and clear
// *allConverted (when given). Returns the length written.
int nlsConvertStringUnicodeUTF8ToLegacy(const char* text, char* out, size_t outSize,
                                        int encoding, int* allConverted);
// The same in place (the legacy form is never longer than the UTF-8 form).
int nlsTransformStringUnicodeUTF8ToLegacy(char* text, int encoding);
int nlsConvertStringAppleMacRomanToUnicodeUTF8(const char* text, char* out, size_t outSize);
int nlsConvertStringISO_8859_1ToUnicodeUTF8(const char* text, char* out, size_t outSize);
// Roman-8 bytes from 0xA0 up through the reverse Roman-8 table; characters outside ISO 8859-1
// become NLS_NO_CODE_CHAR. Returns the length written.
int nlsConvertStringZKRoman8ToISO_8859_1(const char* text, char* out, size_t outSize);

// ---- hexadecimal ----
int nlsConvertHexToNibble(char character);
// An odd-length text starts with a lone low nibble. Returns the bytes written; digits that do
// not fit in outSize are not converted.
int nlsConvertAsciiHexToBinaryString(const char* hex, uint8_t* out, size_t outSize);
// Lower-case hex, terminated; the bytes that do not fit in outSize are left out. Returns the
// length written.
int nlsConvertBinaryStringToAsciiHex(const uint8_t* bytes, size_t count, char* out,
                                     size_t outSize);

// ---- UTF-8 helpers ----
int nlsUtf8_ByteCount(const char* text);
int nlsUtf8_CharCount(const char* text);
// Byte offset of character n; the end of the text when it is shorter.
int nlsUtf8_CharOffset(const char* text, int n);
void nlsUtf8_Truncate(char* text, int n);
// Cuts at a byte offset (nothing when it is negative or past the end) and drops a character
// that the cut split, so the text stays well-formed. Returns the new byte length.
int nlsUtf8_TruncateAtByteOffset(char* text, int offset);
// Removes the first n characters; returns the bytes removed.
int nlsUtf8_DeleteAtFront(char* text, int n);
// Puts the replacement in place of the fewest leading characters that hold at least as many
// characters and bytes as it does, so the text never grows. 0, or -1 when the text is too
// short (it is then left as it was).
int nlsUtf8_ReplaceAtFront(char* text, const char* replacement);
// Cuts the label to width characters and the value to the room left (width - label
// characters - 1), keeping the value's end and marking the cut with the ellipsis in front.
void nlsUtf8_FixLabelAndValue(char* label, char* value, int width, const char* ellipsis);
void nlsUtf8_PrintStringInfo(const char* text);

}  // extern "C"
