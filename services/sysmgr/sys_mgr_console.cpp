// Debug-console command of the system manager: its state, and a shutdown of the card (which
// then restarts) for the tests that run a whole card.
#include <cstring>

#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/sysmgr/sysmgr.h"

namespace {

constexpr int kShutdownPriority = 70;
constexpr int kShutdownStack = 8192;

int shutdownTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                 intptr_t, intptr_t) {
    int result = shutdownAll();
    kkprintf("sysmgr: shutdown ended (%d)\n", result);
    return result;
}

int sysmgrCommand(const char* args) {
    while (args && *args == ' ') ++args;
    if (!args || !*args) {
        sysMgrShow();
        return 0;
    }
    if (strncmp(args, "shutdown", 8) == 0) {
        // In a task of its own: the session stays free while the services are waited for.
        if (taskSpawn("tSysShutdown", kShutdownPriority, 0, kShutdownStack, shutdownTask, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0) == ERROR) {
            kkprintf("sysmgr: cannot start the shutdown\n");
            return -1;
        }
        kkprintf("sysmgr: shutting down\n");
        return 0;
    }
    kkprintf("sysmgr: usage: sysmgr [shutdown]\n");
    return -1;
}

}  // namespace

ZJ_CTOR(registerSysMgrCommands) {
    dbgConsoleAddCommand("sysmgr", "system manager state; 'sysmgr shutdown' stops and restarts",
                         sysmgrCommand);
}
