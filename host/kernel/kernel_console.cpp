// The host console (standard output and the console log) and kernel-debugger sessions.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/kernel_private.h"

namespace host::detail {
namespace {

std::mutex g_console_mutex;
int g_log_fd = -1;
bool g_to_stdout = true;
bool g_capture = false;
// Host threads (the file service, dispatchers) may still print while the process exits, so
// the capture buffer is never destroyed.
std::string& g_captured = *new std::string;

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

struct DebugCommand {
    int key;
    std::string help;
    host_dbg_command_t fn;
};
std::mutex g_dbg_mutex;
std::vector<DebugCommand> g_dbg_commands;
thread_local int t_dbg_fd = -1;

}  // namespace

void setConsole(const std::string& log_path, bool to_stdout) {
    std::lock_guard<std::mutex> lk(g_console_mutex);
    if (g_log_fd >= 0) ::close(g_log_fd);
    g_log_fd = log_path.empty()
                   ? -1
                   : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_to_stdout = to_stdout;
}

}  // namespace host::detail

namespace host {

void consoleCaptureBegin() {
    std::lock_guard<std::mutex> lk(detail::g_console_mutex);
    detail::g_capture = true;
    detail::g_captured.clear();
}

std::string consoleCaptureTake() {
    std::lock_guard<std::mutex> lk(detail::g_console_mutex);
    std::string out;
    out.swap(detail::g_captured);
    return out;
}

void consoleFlush() {
    std::lock_guard<std::mutex> lk(detail::g_console_mutex);
    if (detail::g_log_fd >= 0) fdatasync(detail::g_log_fd);
}

void consoleWrite(const char* text, size_t len) {
    using namespace detail;
    if (!text || !len) return;
    std::lock_guard<std::mutex> lk(g_console_mutex);
    if (g_to_stdout) writeAll(1, text, len);
    if (g_log_fd >= 0) writeAll(g_log_fd, text, len);
    if (g_capture) g_captured.append(text, len);
}

int debugSession(int fd, DebugHook hook) {
    adoptThread("tDbgSession");
    detail::t_dbg_fd = fd;
    int rc = hook ? hook() : -1;
    detail::t_dbg_fd = -1;
    return rc;
}

void serveDebugSessions(int listen_fd, DebugHook hook) {
    static std::atomic<int> sessions{0};
    for (;;) {
        int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (sessions.fetch_add(1) >= kMaxDebugSessions) {
            sessions.fetch_sub(1);
            static const char kBusy[] = "error: every debugger session is taken; try again later\n";
            detail::writeAll(c, kBusy, sizeof kBusy - 1);
            ::close(c);
            continue;
        }
        std::thread([c, hook] {
            debugSession(c, hook);
            ::close(c);
            sessions.fetch_sub(1);
        }).detach();
    }
}

}  // namespace host

extern "C" {

void host_console_write(const char* text, size_t len) {
    HOST_CALL();
    host::consoleWrite(text, len);
}

void host_console_putc(int c) {
    char ch = char(c);
    host_console_write(&ch, 1);
}


int host_dbg_getc(void) {
    HOST_CALL();
    using namespace host::detail;
    if (t_dbg_fd < 0) return -1;
    unsigned char c;
    uint32_t token = host_block_begin();
    ssize_t n;
    do {
        n = ::read(t_dbg_fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    host_block_end(token);
    return n == 1 ? c : -1;
}

void host_dbg_write(const char* text, size_t len) {
    HOST_CALL();
    using namespace host::detail;
    if (t_dbg_fd >= 0 && text) writeAll(t_dbg_fd, text, len);
}

int host_dbg_install(int key, const char* help, host_dbg_command_t fn) {
    HOST_CALL();
    using namespace host::detail;
    if (!fn) return -1;
    std::lock_guard<std::mutex> lk(g_dbg_mutex);
    g_dbg_commands.push_back({key, help ? help : "", fn});
    return 0;
}

int host_dbg_memread(const void* addr, void* out, size_t len) {
    HOST_CALL();
    iovec local{out, len};
    iovec remote{const_cast<void*>(addr), len};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(len) ? 0 : -1;
}

int host_dbg_symbol(const void* addr, char* name, size_t size, uintptr_t* offset) {
    HOST_CALL();
    Dl_info info{};
    if (!dladdr(addr, &info) || !info.dli_sname) return -1;
    if (name && size) snprintf(name, size, "%s", info.dli_sname);
    if (offset)
        *offset = reinterpret_cast<uintptr_t>(addr) - reinterpret_cast<uintptr_t>(info.dli_saddr);
    return 0;
}

int host_dbg_backtrace(int tid, char* out, size_t size) {
    HOST_CALL();
    if (!out || !size) return -1;
    if (tid != host::detail::currentTid()) {
        snprintf(out, size, "not available\n");
        return -1;
    }
    void* frames[32];
    int n = backtrace(frames, 32);
    size_t used = 0;
    out[0] = 0;
    for (int i = 0; i < n && used + 1 < size; ++i) {
        char sym[128] = "?";
        uintptr_t off = 0;
        host_dbg_symbol(frames[i], sym, sizeof sym, &off);
        int w = snprintf(out + used, size - used, "%p %s + 0x%lx\n", frames[i], sym,
                         static_cast<unsigned long>(off));
        if (w < 0) break;
        used += size_t(w);
    }
    return 0;
}

}  // extern "C"
