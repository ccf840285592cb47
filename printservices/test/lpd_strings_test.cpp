// The LPD user strings: the stored text to the bytes the printer gets, and bytes to the form
// a configurator shows.
#include <gtest/gtest.h>

#include <string>

#include "printservices/lpd.h"

namespace {

TEST(LpdStrings, EscapesBecomeBytesAndBytesShowAsEscapes) {
    struct Case {
        const char* stored;
        std::string bytes;
    } cases[] = {
        {"\\1BE", "\x1b" "E"},
        {"plain", "plain"},
        {"\\ff\\00x", std::string("\xff\0x", 3)},
        {"\\1", "\\1"},          // too short for an escape: kept as written
        {"\\G1", "\\G1"},        // not hexadecimal
    };
    for (const Case& c : cases) EXPECT_EQ(lpd::lpdDecodeValue(c.stored), c.bytes) << c.stored;
    EXPECT_EQ(lpd::lpdDisplayForm("\x1b" "E"), "\\1BE");
    EXPECT_EQ(lpd::lpdDisplayForm("\xff"), "\\FF");
    EXPECT_EQ(lpd::lpdDisplayForm(std::string(200, '\x01')).size(), size_t(lpd::kDisplayTextBytes - 1));
}

}  // namespace
