// The parts of the test fixture that need the C library's process and namespace calls.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "stack/sockets/test/socket_fixture.h"

namespace sockettest {

std::string runCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

bool enterNewNetworkNamespace() {
    // The namespace belongs to this thread alone and goes away with it and its sockets.
    if (unshare(CLONE_NEWNET) != 0) return false;
    return system("ip link set lo up") == 0;
}

}  // namespace sockettest
