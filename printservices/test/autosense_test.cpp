// Autosense: a table of first blocks and the answer each gets.
#include <gtest/gtest.h>

#include <string>

#include "printservices/printservices.h"

namespace {

// Runs first blocks of print jobs through autoSenseTextJob and compares each answer with the
// expected one: -1 while a block is too short to decide, 0 for text, 1 for a printer language or
// binary data. Each row goes through sense(), and its block is a std::string because one row holds
// a NUL byte.
struct Case {
    const char* name;
    std::string block;
    int expected;
};

// The length is passed separately, so a NUL inside the block does not cut it short.
int sense(const std::string& b) {
    return autoSenseTextJob(reinterpret_cast<const unsigned char*>(b.data()), int(b.size()));
}

TEST(Autosense, FirstBlocksAndTheLanguageTheyGet) {
    // Where a letter that is also a hexadecimal digit follows an escape, the literal is split:
    // "\x1b" "E" is two bytes, while "\x1bE" would be read as one number.
    const Case cases[] = {
        {"three bytes are undecided", "abc", -1},
        {"empty block", "", -1},
        {"letters and spaces with CR LF", "Hello printer world\r\n", 0},
        {"the same with an escape", "Hello \x1b printer world\r\n", 1},
        {"PCL reset", "\x1b" "E\x1b&l0O text", 1},
        {"PostScript at the start", "%!PS-Adobe-3.0\n", 1},
        {"PostScript after a space", "text %!PS-Adobe\n", 1},
        {"PostScript after a line feed", "line\n%!PS\n", 1},
        {"marker inside a word", "text x%!PS-Adobe\n", 0},
        {"percent bang and a blank opening the block", "%! Adobe\n", 1},
        {"percent bang and a blank later", "ab %! Adobe\n", 0},
        {"percent bang P without S", "%!PX and more\n", 0},
        {"form feed and backspace", "page one\x0cpage\x08 two\n", 0},
        {"tab and vertical tab", "a\tb\x0b" "c d\n", 0},
        {"high byte", "caf\xc3\xa9 au lait", 1},
        {"NUL byte", std::string("abcd\0efg", 8), 1},
        {"byte 0x07 is text", "bell\x07 rings", 0},
        {"byte 0x7f is text", "del\x7f here", 0},
        {"byte 0x06 is binary", "ack\x06 here", 1},
        {"byte 0x0e is binary", "shift\x0e out", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(sense(c.block), c.expected) << c.name;
}

}  // namespace
