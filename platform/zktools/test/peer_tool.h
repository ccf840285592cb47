// Runs an outside tool (xmllint, iconv, python3) over a temporary file for the zkTools tests.
#pragma once

#include <string>

namespace zktest {

struct ToolResult {
    int status = -1;     // exit status, -1 when the tool could not run
    std::string output;  // standard output and standard error together
};

// Writes input to a temporary file and runs command with the file's path appended.
ToolResult runOnFile(const std::string& command, const std::string& input);

}  // namespace zktest
