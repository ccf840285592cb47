// The debug console: a prompt on the debugger session that runs only registered commands.
#include <cstring>
#include <mutex>

#include "host/kernel/host_api.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"

namespace {

constexpr int kMaxCommands = 64;
constexpr int kLineMax = 256;

struct Command {
    const char* name;
    const char* help;
    DbgCommandFn fn;
};

std::mutex g_mutex;
Command g_commands[kMaxCommands];
int g_count = 0;

int ezj_cmd_ksh(void) { return dbg_console_hook(); }

int help(const char*) {
    std::lock_guard<std::mutex> lk(g_mutex);
    kkprintf("?            help\n");
    kkprintf("help         help\n");
    kkprintf("exit         leave the console\n");
    for (int i = 0; i < g_count; ++i) kkprintf("%-12s %s\n", g_commands[i].name, g_commands[i].help);
    return 0;
}

const Command* find(const char* name) {
    std::lock_guard<std::mutex> lk(g_mutex);
    for (int i = 0; i < g_count; ++i)
        if (strcmp(g_commands[i].name, name) == 0) return &g_commands[i];
    return nullptr;
}

// Reads one line from the debugger; false at the end of the session.
bool readLine(char* line, int size) {
    int len = 0;
    for (;;) {
        char c;
        if (ezjConsoleIn(&c, 1) != 1) return len > 0 && (line[len] = 0, true);
        if (c == '\n' || c == '\r') break;
        if (len + 1 < size) line[len++] = c;
    }
    line[len] = 0;
    return true;
}

}  // namespace

extern "C" {

int dbgConsoleAddCommand(const char* name, const char* help, DbgCommandFn fn) {
    if (!name || !fn) return -1;
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_count == kMaxCommands) return -1;
    for (int i = 0; i < g_count; ++i)
        if (strcmp(g_commands[i].name, name) == 0) return -1;
    g_commands[g_count++] = {name, help ? help : "", fn};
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

void dbg_console(void) {
    char line[kLineMax];
    while (readLine(line, sizeof line)) {
        char* name = line;
        while (*name == ' ' || *name == '\t') ++name;
        if (!*name) continue;
        char* args = name;
        while (*args && *args != ' ' && *args != '\t') ++args;
        if (*args) *args++ = 0;
        if (strcmp(name, "exit") == 0 || strcmp(name, "quit") == 0) break;
        if (strcmp(name, "?") == 0 || strcmp(name, "help") == 0) {
            help(args);
            continue;
        }
        const Command* cmd = find(name);
        if (!cmd) {
            kkprintf("unknown command: %s\n", name);
            continue;
        }
        cmd->fn(args);
    }
}

}  // extern "C"
