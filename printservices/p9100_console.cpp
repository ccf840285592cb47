// Debug-console command "p9100": the receive window of raw print connections by name. A new
// window holds from the next connection on (each connection reads it when it is accepted).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "printservices/p9100.h"
#include "config/keys/ipconfig_keys.h"

namespace {

constexpr unsigned kWindowMax = 65535;

int p9100Command(const char* args) {
    char verb[16] = {}, number[16] = {}, extra = 0;
    const int n = std::sscanf(args ? args : "", "%15s %15s %c", verb, number, &extra);
    if (n <= 0 || (n == 1 && std::strcmp(verb, "window") == 0)) {
        kkprintf("p9100: window %u\n", unsigned(dmGetUint32D(cKeyTcpWindowSize, 0, 0)));
        return 0;
    }
    char* end = nullptr;
    const unsigned long bytes = n == 2 && std::isdigit(uint8_t(number[0]))
                                    ? std::strtoul(number, &end, 10) : kWindowMax + 1ul;
    if (std::strcmp(verb, "window") != 0 || (end && *end) || bytes > kWindowMax) {
        kkprintf("p9100: usage: p9100 window [BYTES 0-%u]\n", kWindowMax);
        return -1;
    }
    // The window in use, and the one the TCP/IP manager applies again at the next start.
    if (dmSetUint32(cKeyTcpWindowSize, uint32_t(bytes), 0) < 0 ||
        dmSetUint32(cKeyTcpWindowSizeKept, uint32_t(bytes), 0) < 0) {
        kkprintf("p9100: window %lu refused (0x%x)\n", bytes, unsigned(errno));
        return -1;
    }
    kkprintf("p9100: window %lu from the next connection on\n", bytes);
    return 0;
}

}  // namespace

ZJ_CTOR(registerP9100Commands) {
    dbgConsoleAddCommand("p9100", "p9100 window [BYTES]: receive window of raw print connections",
                         p9100Command);
}
