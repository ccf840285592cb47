// Parsers of the printer's PJL back-channel replies. None needs its text zero-terminated; a
// reply runs from its "@PJL " line to the form feed that ends it, and a reply whose form feed
// (or closing double quote) is not inside the given length is not there yet.
// Included by the print services and the subsystems that wrap jobs in PJL.
#pragma once

#include <cstdint>

namespace pjl {

enum Keyword : int { kNone = 0, kUstatusJob = 1, kInfoPagecount = 2, kTbName = 3, kEcho = 4 };

// The first text in the first length bytes; sets *next just after it (null when absent).
const char* pjlParseForString(const char* buffer, const char* text, int length, const char** next);
// The reply kind that begins at position, with remaining bytes from there; kNone when none.
int isValidKeyword(const char* position, int remaining);
// The first complete reply that begins with keyword; *next just after its form feed.
const char* pjlParseForKeyword(const char* buffer, const char* keyword, int length, const char** next);
// The next complete recognised reply: its start in *reply and the bytes from there in
// *remaining; its kind, or kNone.
int pjlParseForAnyKeyword(const char* buffer, int length, const char** reply, int* remaining);
// 1 when the buffer holds a "@PJL USTATUS JOB" reply with "END" and NAME="name" (the same
// length and text), else 0.
int pjlParseForEOJName(const char* buffer, int length, const char* name);
// The same for any job name: copied into name (at most size - 1 bytes and a zero); *remaining
// the bytes after the reply and *next its end. 1 when found, else 0.
int pjlParseForAnyEOJName(const char* buffer, int length, char* name, int size, int* remaining,
                          const char** next);
// The "@PJL INFO PAGECOUNT" reply: the number after "PAGECOUNT=" and, when present, after
// "COLOR=" (else 0). 1 when found, else 0.
int pjlParseForINFOPagecnt(const char* buffer, int length, uint32_t* pages, uint32_t* colour,
                           const char** next);
// "@PJL SET OUTBIN": *next just after it and *valueLength the rest of its line. 1 when found.
int pjlParseForSETOutbin(const char* buffer, int length, const char** next, int* valueLength);

}  // namespace pjl
