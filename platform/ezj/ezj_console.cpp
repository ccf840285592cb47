// The console: output to the host, an input ring fed by the host, and the debugger's
// keyboard while the host's kernel debugger has called into the firmware.
#include <cstdarg>
#include <cstdio>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"

namespace {

char globBuffer[EZJ_CONSOLE_RING];
int p = 0;   // producer index
int c = 0;   // consumer index
uint32_t dropped = 0;
EzjSem sem = 0;     // signalled when input arrives
EzjSem cosem = 1;   // serialises console output
EzjSem ringLock = 1;
// Each debugger session runs in a thread of its own.
thread_local int prompt = 1;   // print "ksh> " before the next debugger read
DbgConsoleFn debugConsole = nullptr;

constexpr int kFormatMax = 1024;

int Inc(int i) { return i == EZJ_CONSOLE_RING - 1 ? 0 : i + 1; }

int consoleInSkdb(char* buffer, int n) {
    if (prompt) {
        host_dbg_write("ksh> ", 5);
        prompt = 0;
    }
    int got = 0;
    while (got < n) {
        int ch = host_dbg_getc();
        if (ch < 0) break;
        buffer[got++] = static_cast<char>(ch);
    }
    if (got > 0 && (buffer[got - 1] == '\r' || buffer[got - 1] == '\n')) {
        static const char kDone[] = "\nExecuted in the kernel window\n";
        host_dbg_write(kDone, sizeof kDone - 1);
        prompt = 1;
    }
    return got;
}

int consoleInApp(char* buffer, int n) {
    for (;;) {
        host_sem_wait(&ringLock);
        if (c != p) break;
        host_sem_signal(&ringLock);
        host_sem_wait(&sem);
    }
    int got = 0;
    while (got < n && c != p) {
        buffer[got++] = globBuffer[c];
        c = Inc(c);
    }
    host_sem_signal(&ringLock);
    return got;
}

}  // namespace

extern "C" {

thread_local int inputFromSkdb = 0;

int consoleAddToConsoleBuffer(const char* text, int length) {
    if (!text || length <= 0) return 0;
    host_sem_wait(&ringLock);
    // Input that does not fit is dropped and counted, never written over unread input.
    int added = 0;
    while (added < length && Inc(p) != c) {
        globBuffer[p] = text[added++];
        p = Inc(p);
    }
    dropped += static_cast<uint32_t>(length - added);
    host_sem_signal(&ringLock);
    if (added > 0) host_sem_signal(&sem);
    return added;
}

uint32_t consoleDroppedBytes(void) { return dropped; }

int ezjConsoleIn(char* buffer, int n) {
    if (!buffer || n <= 0) return 0;
    return inputFromSkdb ? consoleInSkdb(buffer, n) : consoleInApp(buffer, n);
}

int ezjConsoleOut(const char* buffer, int n) {
    if (!buffer || n <= 0) return 0;
    host_sem_wait(&cosem);
    host_console_write(buffer, static_cast<size_t>(n));
    host_sem_signal(&cosem);
    return n;
}

int kkprintf(const char* format, ...) {
    char text[kFormatMax];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return n;
    size_t len = n < kFormatMax ? static_cast<size_t>(n) : sizeof text - 1;
    host_console_write(text, len);
    // A debugger session sees what its own commands print.
    if (inputFromSkdb) host_dbg_write(text, len);
    return static_cast<int>(len);
}

void ezjSetDebugConsole(DbgConsoleFn console) { debugConsole = console; }

int dbg_console_hook(void) {
    inputFromSkdb = 1;
    prompt = 1;
    if (debugConsole) {
        debugConsole();
    } else {
        static const char kNone[] = "no debug console in this image\n";
        host_dbg_write(kNone, sizeof kNone - 1);
    }
    inputFromSkdb = 0;
    return 0;
}

void dbg_msgout(const char*) {}
void ezjReportError(int) {}

}  // extern "C"
