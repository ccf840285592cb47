// Language text files: one string a line, "<id> <text>", read into a table of ids.
//
//   # a comment
//   0x004C  I/O Card Ready
//   0x3000  first line\nsecond line
//
// The id is hexadecimal with 0x or decimal; blanks separate it from the text; the escapes \n,
// \r, \t, \\, \0 and \xHH stand for those bytes (\0 is refused: strings end at a NUL).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace nlspack {

using Strings = std::map<uint16_t, std::string>;

// False with a message naming the line for a malformed line or a repeated id.
bool parseText(const std::string& text, Strings* out, std::string* error);
bool readTextFile(const std::string& path, Strings* out, std::string* error);

}  // namespace nlspack
