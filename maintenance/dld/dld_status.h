// The download manager's numbered status: the code and text it publishes for each report.
// Included by maintenance/dld only.
#pragma once

#include <cstdint>
#include <string>

namespace dld {

struct Published {
    uint32_t code;        // the value of the status key
    std::string text;     // the value of the text key
    bool counted;         // a passed text for a code without its own text
};

constexpr size_t kStatusTextMax = 150;

// What a report of (code, text) publishes: a passed text as given, otherwise the code's own
// text with the download name, the initiator, the current image's type name or the BIOS
// wording; codes 26 and above are
// published as 14 (41 as 13); a text longer than 150 characters is not published.
Published statusFor(int code, const char* text, const std::string& downloadName,
                    const std::string& initiator, bool biosMode,
                    const std::string& imageName);

}  // namespace dld
