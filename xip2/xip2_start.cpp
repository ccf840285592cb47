// The Xip2 start: the task "tXip2Task" that runs the data manager, and the remap of the card's
// port 80 that the host names for its printer's own web server ("printer.web_port"), which
// the web server's password synchronisation reaches.
#include <cstdlib>

#include "config/dm/dm.h"
#include "config/keys/xip2_keys.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "xip2/xip2.h"
#include "xip2/xip2_manager.h"

namespace {

// The proxy's loopback listeners take ports 8000 to 8999.
constexpr unsigned long kFirstRemapPort = 8000, kLastRemapPort = 8999;
constexpr int kTaskPriority = 70, kTaskStack = 8000;
uint32_t g_remap80;

int publishWebPort() {
    const char* text = ezjSetting("printer.web_port");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long port = std::strtoul(text, &end, 10);
    if (*end || port < kFirstRemapPort || port > kLastRemapPort) return -1;
    if (dmCreateUint32(UDR_SRC_EWS_PROXY_PORT, dmGetDefault, dmSetDefault, dmValDefault, uint32_t(port),
                       &g_remap80, 1) < 0) return -1;
    return 0;
}

int xip2Task(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
             intptr_t) {
    auto manager = std::make_unique<xip2::Manager>();
    if (manager->init()) manager->serviceLoop();
    return 0;
}

}  // namespace

extern "C" {

int xip2TaskStart(void) {
    const int remap = publishWebPort();
    if (taskSpawn("tXip2Task", kTaskPriority, 0, kTaskStack, xip2Task, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0) <= 0)
        return -1;
    return remap;
}

}  // extern "C"
