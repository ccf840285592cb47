// The standard streams: descriptors 0, 1 and 2 of a task and the devices "/dev/stdin",
// "/dev/stdout" and "/dev/stderr". Both reach the console while the task's standard
// descriptor is still 0, 1 or 2, and the task's redirected descriptor otherwise.
#include <atomic>

#include "platform/ezj/ezj.h"
#include "platform/io/io_private.h"
#include "platform/os/os.h"

namespace {

constexpr const char* kNames[3] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
constexpr const char* kMessages[3] = {"STDIN is %d\n", "STDOUT is %d\n", "STDERR is %d\n"};
std::atomic<int> g_deviceFd[3] = {-1, -1, -1};

// Where the calling task's standard descriptor n leads: -1 for the console.
int redirected(int n) {
    int fd = taskGetStdFd(0, n);
    if (fd == ERROR || (fd >= 0 && fd <= 2)) return -1;
    for (const auto& d : g_deviceFd)
        if (d.load() == fd) return -1;   // the stream's own device would loop back here
    return fd;
}

int stdinRead(char* buffer, int length) {
    int fd = redirected(0);
    return fd < 0 ? ezjConsoleIn(buffer, length) : vx::read(fd, buffer, size_t(length));
}

int writeTo(int n, const char* buffer, int length) {
    int fd = redirected(n);
    return fd < 0 ? ezjConsoleOut(buffer, length) : vx::write(fd, buffer, size_t(length));
}

int stdoutWrite(const char* buffer, int length) { return writeTo(1, buffer, length); }
int stderrWrite(const char* buffer, int length) { return writeTo(2, buffer, length); }

// The streams are the console: a terminal.
int stdIoctl(int command, intptr_t) {
    if (command == FIOISATTY) return 1;
    errno = OS_ERR_FAILED;
    return ERROR;
}

}  // namespace

namespace ios {

bool isStdFd(int fd) { return fd >= 0 && fd <= 2; }

int stdRead(int fd, void* buffer, size_t count) {
    if (fd != 0) {
        errno = 35;
        return -1;
    }
    return stdinRead(static_cast<char*>(buffer), int(count));
}

int stdWrite(int fd, const void* buffer, size_t count) {
    if (fd == 0) {
        errno = 35;
        return -1;
    }
    return writeTo(fd, static_cast<const char*>(buffer), int(count));
}

int stdIoctl(int fd, int command, intptr_t argument) {
    int to = redirected(fd);
    if (to < 0) {
        errno = 35;   // the console takes no requests
        return -1;
    }
    return vx::ioctl(to, command, argument);
}

}  // namespace ios

extern "C" int iosStdDevicesInit(void) {
    const GenericReadFn reads[3] = {stdinRead, nullptr, nullptr};
    const GenericWriteFn writes[3] = {nullptr, stdoutWrite, stderrWrite};
    for (int n = 0; n < 3; ++n) {
        if (g_deviceFd[n].load() >= 0) continue;
        if (GenericIfaceDeviceInit(kNames[n], reads[n], writes[n], stdIoctl) != 0) return -1;
        int fd = vx::open(kNames[n], n == 0 ? O_RDONLY_FW : O_WRONLY_FW, 0);
        kkprintf(kMessages[n], fd);
        if (fd < 0) return -1;
        g_deviceFd[n] = fd;
        taskSetGlobStdFd(n, fd);   // every task's standard descriptor until it redirects
    }
    return 0;
}
