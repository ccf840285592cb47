// The debug console: a prompt on the debugger session that runs its own commands and those
// registered by components, never a function found by name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/kernel/host_api.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace {

// Turns a line of text into the call of a command function: the first word picks the command and
// the rest of the line becomes its argument. dbg_console reads lines until exit, quit or the end
// of input and hands them to dbg_console_line, which also works without a session. Names are
// looked up in the constant table kBuiltIn first, then in g_commands, which dbgConsoleAddCommand
// fills at run time. g_mutex guards that second table and is released before a command runs, so a
// command may itself register another.
constexpr int kMaxCommands = 64;
// Counts the terminating zero, so 255 characters of a line are kept.
constexpr int kLineMax = 256;
constexpr int kTaskTestCount = 200;
constexpr int kTaskTestPriority = 100;
constexpr int kTaskTestStack = 4096;
// The value is also spelled out in the help text of "e", so both change together.
constexpr int kPeripheralTestError = 0xdead;

// Holds the caller's pointers, not copies: the strings and the function must last as long as the
// table does.
struct Command {
    const char* name;
    const char* help;
    DbgCommandFn fn;
};

std::mutex g_mutex;
// Entries below g_count are in use; they are only appended, never changed or removed.
Command g_commands[kMaxCommands];
int g_count = 0;

int ezj_cmd_ksh(void) { return dbg_console_hook(); }

// A task id from the console: hexadecimal with or without 0x.
bool parseTid(const char* args, int* tid) {
    // Base 16 even without a prefix, so "10" means task 16. Text after the digits is ignored, and
    // without any digit strtoul leaves end at args.
    char* end = nullptr;
    unsigned long v = strtoul(args, &end, 16);
    if (end == args) return false;
    *tid = int(v);
    return true;
}

// Declared early because kBuiltIn names cmdHelp, while the body of cmdHelp walks kBuiltIn.
int cmdHelp(const char*);

int cmdTasks(const char*) { return i(); }

int cmdHostTasks(const char*) {
    kkprintf("  tid name                             level status stack\n");
    for (int tid = 1; tid < HOST_MAX_TASKS; ++tid) {
        struct host_task_info info{};
        if (host_task_info(tid, &info) != 0) continue;
        kkprintf("  %3d %-32s %5d %6d %lu\n", info.tid, info.name, info.level, info.status,
                 static_cast<unsigned long>(info.stack_size));
    }
    return 0;
}

int cmdSymbols(const char*) {
    list_symbols();
    return 0;
}

int cmdStacks(const char*) { return stack(0); }

int cmdPeripheralError(const char*) {
    ezjReportError(kPeripheralTestError);
    kkprintf("peripheral service error 0x%x reported\n", kPeripheralTestError);
    return 0;
}

int cmdLookup(const char* args) {
    // An empty string, not null, is what dbg_console_line passes when the word stands alone. The
    // comma expression prints the usage and then yields -1.
    if (!*args) return kkprintf("lkup <symbol>\n"), -1;
    lkup(args);
    return 0;
}

int cmdLookupAddress(const char* args) {
    char* end = nullptr;
    unsigned long long a = strtoull(args, &end, 16);
    if (end == args) return kkprintf("lkupaddr <0x<addr>>\n"), -1;
    address_to_symbol_print(reinterpret_cast<const void*>(uintptr_t(a)));
    return 0;
}

// Without a minus sign the id is hexadecimal ("12" is task 18); after one it is decimal and passed
// on negated ("-12" stays -12). With no digits, tt gets 0.
int cmdTrace(const char* args) {
    int tid = 0;
    if (*args == '-') {
        char* end = nullptr;
        tid = -int(strtol(args + 1, &end, 10));
    } else if (!parseTid(args, &tid)) {
        tid = 0;
    }
    return tt(tid);
}

int cmdSuspend(const char* args) {
    int tid = 0;
    // The parse comes first, so text without a hexadecimal digit fails before taskSuspend is
    // called with the default 0.
    if (!parseTid(args, &tid) || taskSuspend(tid) != OK) return kkprintf("Bad process ID \n"), -1;
    return 0;
}

int cmdTraceAll(const char*) {
    for (int tid = 1; tid < HOST_MAX_TASKS; ++tid) {
        struct host_task_info info{};
        if (host_task_info(tid, &info) != 0 || info.status == 2) continue;
        kkprintf("---- %s (thread %d) ----\n", info.name, tid);
        char trace[2048];
        // Printed through "%s", so a percent sign inside the trace is not taken as a conversion.
        if (host_dbg_backtrace(tid, trace, sizeof trace) == 0) kkprintf("%s", trace);
        else kkprintf("---- SORRY, stack trace not available on this platform ----\n");
    }
    return 0;
}

// Ten parameters to fit the entry type taskSpawn expects; returning at once ends the task.
int selfDeleting(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                 intptr_t, intptr_t) {
    return 0;
}

int cmdTaskTest(const char*) {
    int made = 0;
    for (int n = 0; n < kTaskTestCount; ++n) {
        if (taskSpawn("tTaskTest", kTaskTestPriority, 0, kTaskTestStack, selfDeleting, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0) != ERROR)
            ++made;
        // Blocking for a tick between spawns spreads the tasks out instead of making all of them
        // in one burst.
        taskDelay(1);
    }
    kkprintf("tasktest: %d of %d tasks created\n", made, kTaskTestCount);
    return 0;
}

// The console's own commands, in the order help lists them.
const Command kBuiltIn[] = {
    {"?", "help", cmdHelp},
    {"i", "task information", cmdTasks},
    {"e", "simulate a peripheral service error 0xdead", cmdPeripheralError},
    {"t", "host task information", cmdHostTasks},
    {"s", "all symbols", cmdSymbols},
    {"stack", "task stacks", cmdStacks},
    {"lkup", "lkup <symbol>", cmdLookup},
    {"lkupaddr", "lkupaddr <0x<addr>>", cmdLookupAddress},
    {"tt", "tt <tid>: call-stack trace", cmdTrace},
    {"htt", "htt <process id> or htt -<thread id>: trace by the host debugger", ezj_show_strace},
    {"suspend", "suspend <tid>", cmdSuspend},
    {"ttall", "traces of all tasks of this firmware", cmdTraceAll},
    {"help", "help", cmdHelp},
    {"tasktest", "slowly creates 200 self-deleting tasks", cmdTaskTest},
};

int cmdHelp(const char*) {
    for (const Command& c : kBuiltIn) kkprintf("%-12s %s\n", c.name, c.help);
    std::lock_guard<std::mutex> lk(g_mutex);
    for (int n = 0; n < g_count; ++n) kkprintf("%-12s %s\n", g_commands[n].name, g_commands[n].help);
    // Listed by hand, since exit is no table entry: dbg_console handles it through isExit.
    kkprintf("%-12s %s\n", "exit", "leave the console");
    return 0;
}

// Matches whole names only. It returns the pointer rather than calling it, so the lock is gone by
// the time the command runs.
DbgCommandFn find(const char* name) {
    for (const Command& c : kBuiltIn)
        if (strcmp(c.name, name) == 0) return c.fn;
    std::lock_guard<std::mutex> lk(g_mutex);
    for (int n = 0; n < g_count; ++n)
        if (strcmp(g_commands[n].name, name) == 0) return g_commands[n].fn;
    return nullptr;
}

// Reads one line from the debugger; false at the end of the session.
bool readLine(char* line, int size) {
    int len = 0;
    for (;;) {
        char c;
        // Input that ends in mid-line still gives that line: after "ab" the call returns true, and
        // the next one, with len 0, returns false.
        if (ezjConsoleIn(&c, 1) != 1) return len > 0 && (line[len] = 0, true);
        // A "\r\n" pair gives the line and then an empty one, which dbg_console_line ignores.
        if (c == '\n' || c == '\r') break;
        // Characters that do not fit are dropped but still read, so the tail of a long line never
        // becomes a command of its own.
        if (len + 1 < size) line[len++] = c;
    }
    line[len] = 0;
    return true;
}

bool isExit(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    for (const char* word : {"exit", "quit"}) {
        size_t n = strlen(word);
        // The word must end there or be followed by a blank: "exit now" leaves the console,
        // "exitx" does not.
        if (strncmp(line, word, n) == 0 && (line[n] == 0 || line[n] == ' ' || line[n] == '\t'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" {

int dbgConsoleAddCommand(const char* name, const char* help, DbgCommandFn fn) {
    if (!name || !fn) return -1;
    for (const Command& c : kBuiltIn)
        if (strcmp(c.name, name) == 0) return -1;
    // Held from the full and duplicate checks through the append, so two callers cannot add the
    // same name or take the same slot.
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_count == kMaxCommands) return -1;
    for (int n = 0; n < g_count; ++n)
        if (strcmp(g_commands[n].name, name) == 0) return -1;
    // A null help text becomes an empty string because cmdHelp prints it with %s.
    g_commands[g_count++] = {name, help ? help : "", fn};
    return 0;
}

// "-12" is host thread 12 in decimal; "12" is task 0x12, which taskTid maps to its host thread.
int ezj_show_strace(const char* args) {
    bool thread = *args == '-';
    char* end = nullptr;
    long id = strtol(thread ? args + 1 : args, &end, thread ? 10 : 16);
    int hostTid = -1;
    // Missing digits, zero and negative ids leave hostTid at -1, which is refused below before the
    // host is asked for a trace.
    if (end != args && id > 0) hostTid = thread ? int(id) : taskTid(int(id));
    char trace[2048];
    if (hostTid <= 0 || host_dbg_backtrace(hostTid, trace, sizeof trace) != 0) {
        kkprintf(thread ? "Bad thread ID \n" : "Bad process ID \n");
        return -1;
    }
    kkprintf("%s", trace);
    return 0;
}

void ezj_install_stack_trace(void) {
    kkprintf("Installing skdb hooks...\n");
    static const struct {
        int key;
        const char* help;
        host_dbg_command_t fn;
    } kHooks[] = {{'k', "ksh debug console", ezj_cmd_ksh}};
    for (const auto& h : kHooks) {
        host_dbg_install(h.key, h.help, h.fn);
        kkprintf("SKDB command: %c -- %s\n", h.key, h.help);
    }
    ezjSetDebugConsole(dbg_console);
}

// Works on a copy, since splitting writes a zero into the text. "  lkup  foo" gives the name
// "lkup" and the argument "foo"; blanks after "foo" would stay in the argument.
void dbg_console_line(const char* text) {
    char line[kLineMax];
    snprintf(line, sizeof line, "%s", text ? text : "");
    char* name = line;
    while (*name == ' ' || *name == '\t') ++name;
    if (!*name) return;
    char* args = name;
    while (*args && *args != ' ' && *args != '\t') ++args;
    // When the word ends the line, args stays on the terminator and the command gets an empty
    // string.
    if (*args) *args++ = 0;
    while (*args == ' ' || *args == '\t') ++args;
    DbgCommandFn fn = find(name);
    if (!fn) {
        kkprintf("unknown command: %s\n", name);
        return;
    }
    fn(args);
}

void dbg_console(void) {
    char line[kLineMax];
    while (readLine(line, sizeof line)) {
        // Tested before the lookup, so in a session exit and quit never reach the tables.
        if (isExit(line)) break;
        dbg_console_line(line);
    }
}

}  // extern "C"
