// The text helpers of the configuration pages and the menus: language messages into buffers,
// display columns of UTF-8 text and the conversion of a line to the printer's encoding.
// Included by cfgpage/ and the subsystems above the services floor.
#pragma once

#include <cstdint>

extern "C" {

// The lines of the configuration pages are at most this many bytes, terminator included.
enum { PRUI_TEXT_MAX = 256 };

// Message id in language into buf (PRUI_TEXT_MAX bytes) as UTF-8; the length, or 0 with an
// empty buffer when the message cannot be had.
int pruiNlsGetString(uint32_t id, char* buf, int language);
// The same with "%1" and "%2" replaced by the two texts.
int pruiNlsGetString2(uint32_t id, char* buf, int language, const char* text1, const char* text2);
// The printer's language code to a language.
int pruiPeripheral2PellLanMap(int code);
int pruiGetUtf8ByteCount(const char* s);
// Display columns of s; with limit not 0 the string is cut before the character that would
// pass limit columns and the count without it is returned.
int pruiGetUtf8CharCount(char* s, int limit);
int pruiTruncateUtf8String(char* s, int limit);
// Display width of s for the printer's current language.
int pruiGetunicodeStrWidth(const char* s);
// Converts the UTF-8 line in buf (PRUI_TEXT_MAX bytes) in place to encoding (10: the
// language's own); the new length. A line that cannot be converted becomes empty.
int pruiNlsTransformUtf8String(char* buf, int language, int encoding);

}  // extern "C"
