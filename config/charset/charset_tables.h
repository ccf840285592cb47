// The built-in tables of the legacy character sets (private to the charset folder).
#pragma once

#include <array>
#include <cstdint>

namespace charset {

constexpr uint16_t kLatinFirst = 0xA0;      // first character of the upper half of Latin-1
constexpr int kUpperHalf = 96;              // characters U+00A0 to U+00FF
constexpr int kMacHigh = 128;               // Mac OS Roman bytes 0x80 to 0xFF

// Mac OS Roman bytes 0x80-0xFF to Unicode (Apple's mapping).
extern const uint16_t kMacRomanToUnicode[kMacHigh];

// U+00A0-U+00FF to each set; 0 means no code.
extern const uint8_t kLatinToRoman8[kUpperHalf];
extern const uint8_t kLatinToIso8859_2[kUpperHalf];
extern const uint8_t kLatinToIso8859_9[kUpperHalf];

// U+0102-U+017E and U+02C7-U+02DD to ISO 8859-2.
constexpr uint16_t kLatinExtFirst = 0x0102;
constexpr int kLatinExtCount = 125;
extern const uint8_t kLatinExtToIso8859_2[kLatinExtCount];
constexpr uint16_t kSpacingFirst = 0x02C7;
constexpr int kSpacingCount = 23;
extern const uint8_t kSpacingToIso8859_2[kSpacingCount];

// Roman-8 characters above U+00FF.
struct WideCode {
    uint16_t character;
    uint8_t code;
};
constexpr int kRoman8WideCount = 10;
extern const WideCode kRoman8Wide[kRoman8WideCount];

// The six Turkish letters of ISO 8859-9.
constexpr int kTurkishCount = 6;
extern const WideCode kIso8859_9Turkish[kTurkishCount];

// Roman-8 bytes 0xA0-0xFF to Unicode: the inverse of the two Roman-8 tables above; 0 means the
// byte has no character.
extern const std::array<uint16_t, kUpperHalf> kRoman8ToUnicode;

}  // namespace charset
