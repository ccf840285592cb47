/*
 * Saves the input in a temporary file, runs a shell command on it, gathers its output and exit
 * code, and deletes the file before returning.
 */
#include "platform/zktools/test/peer_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zktest {

ToolResult runOnFile(const std::string& command, const std::string& input) {
    ToolResult result;
    char path[] = "/tmp/zktools.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return result;
    bool written = ::write(fd, input.data(), input.size()) == ssize_t(input.size());
    ::close(fd);
    if (written) {
        // The shell splits this line, so command may carry its own options and quotes.
        std::string line = command + " " + path + " 2>&1";
        if (FILE* p = popen(line.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.output.append(buf, n);
            int status = pclose(p);
            // The exit code exists only after a normal exit; a signal gives -1.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    unlink(path);
    return result;
}

}  // namespace zktest
