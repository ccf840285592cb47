// Debug-console commands of the task and semaphore library.
#include <cstdlib>

#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/os/os.h"

namespace {

// Turns console text into calls of the listing functions, which print their own output. An id is
// read with base 0, so hexadecimal needs its 0x, and a missing argument becomes 0. The commands
// are registered through ZJ_CTOR.
int idArgument(const char* args) { return args && *args ? static_cast<int>(strtol(args, nullptr, 0)) : 0; }

int listTasks(const char*) { return i(); }
// Level 2 makes id 0 list all tasks rather than the caller.
int showTask(const char* args) { return taskShow(idArgument(args), 2); }
int listStacks(const char* args) { return stack(idArgument(args)); }
// A negative number names a host thread.
int traceTask(const char* args) { return tt(idArgument(args)); }
int listSemaphores(const char*) { return semVslTableShow(); }
int showLockHolder(const char*) {
    taskLockHolder();
    return 0;
}

}  // namespace

ZJ_CTOR(registerOsCommands) {
    dbgConsoleAddCommand("i", "list the tasks", listTasks);
    dbgConsoleAddCommand("taskShow", "one task (id), or all", showTask);
    dbgConsoleAddCommand("stack", "stack sizes of the tasks", listStacks);
    dbgConsoleAddCommand("tt", "stack trace of a task (id)", traceTask);
    dbgConsoleAddCommand("semVslTableShow", "list the semaphores", listSemaphores);
    dbgConsoleAddCommand("taskLockHolder", "the holder of the task lock", showLockHolder);
}
