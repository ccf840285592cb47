// The Xip2 start. The printer's proxy over the link comes with its subsystem; until then the
// card publishes the one remap the host names for its printer: the loopback port of the
// printer's own web server for the card's port 80 ("printer.web_port"), which the web server's
// password synchronisation reaches.
#include <cstdlib>

#include "config/dm/dm.h"
#include "config/keys/xip2_keys.h"
#include "platform/ezj/ezj.h"
#include "xip2/xip2.h"

namespace {

// The proxy's loopback listeners take ports 8000 to 8999.
constexpr unsigned long kFirstRemapPort = 8000, kLastRemapPort = 8999;
uint32_t g_remap80;

}  // namespace

extern "C" {

int xip2TaskStart(void) {
    const char* text = ezjSetting("printer.web_port");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long port = std::strtoul(text, &end, 10);
    if (*end || port < kFirstRemapPort || port > kLastRemapPort) return -1;
    if (dmCreateUint32(UDR_SRC_EWS_PROXY_PORT, dmGetDefault, dmSetDefault, dmValDefault, uint32_t(port),
                       &g_remap80, 1) < 0) return -1;
    return 0;
}

}  // extern "C"
