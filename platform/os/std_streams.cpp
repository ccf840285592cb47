// The standard stream devices "/dev/stdin", "/dev/stdout" and "/dev/stderr": the console,
// unless the calling task has its standard descriptor redirected elsewhere.
#include <cerrno>

#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os_private.h"

namespace {

const char* const kNames[3] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
const char* const kShown[3] = {"STDIN is %d\n", "STDOUT is %d\n", "STDERR is %d\n"};
DEV_HDR stdDevs[3];
int stdDrv = -1;

// The value of an open is its device header, so that a descriptor of these devices is known
// wherever it came from.
intptr_t valueOf(int n) { return reinterpret_cast<intptr_t>(&stdDevs[n]); }

bool isStdDescriptor(int fd) {
    if (vx::iosFdKind(fd) != vx::FdKind::Device) return false;
    intptr_t v = iosFdValue(fd);
    return v == valueOf(STD_IN) || v == valueOf(STD_OUT) || v == valueOf(STD_ERR);
}

intptr_t stdOpen(DEV_HDR* device, const char*, int, int) { return reinterpret_cast<intptr_t>(device); }
int stdClose(intptr_t) { return OK; }

int stdRead(intptr_t, char* buffer, int length) {
    int fd = taskGetStdFd(0, STD_IN);
    if (fd < 0 || isStdDescriptor(fd)) return ezjConsoleIn(buffer, length);
    return vx::read(fd, buffer, size_t(length));
}

int stdWrite(intptr_t value, const char* buffer, int length) {
    int n = value == valueOf(STD_ERR) ? STD_ERR : STD_OUT;
    int fd = taskGetStdFd(0, n);
    if (fd < 0 || isStdDescriptor(fd)) return ezjConsoleOut(buffer, length);
    return vx::write(fd, buffer, size_t(length));
}

int stdIoctl(intptr_t, int command, intptr_t) {
    if (command == FIOISATTY) return 1;
    errno = OS_ERR_FAILED;
    return ERROR;
}

}  // namespace

// Creates and opens the three devices and makes them everyone's standard descriptors.
int stdStreamsInit() {
    if (stdDrv < 0) {
        stdDrv = iosDrvInstall(nullptr, nullptr, stdOpen, stdClose, stdRead, stdWrite, stdIoctl);
        if (stdDrv < 0) return ERROR;
        for (int n = 0; n < 3; ++n)
            if (iosDevAdd(&stdDevs[n], kNames[n], stdDrv) != OK) return ERROR;
    }
    for (int n = 0; n < 3; ++n) {
        int fd = vx::open(kNames[n], n == STD_IN ? O_RDONLY_FW : O_WRONLY_FW, 0);
        kkprintf(kShown[n], fd);
        if (fd >= 0) taskSetGlobStdFd(n, fd);
    }
    return OK;
}

namespace vx {

int isatty(int fd) { return vx::ioctl(fd, FIOISATTY, 0) == 1 ? 1 : 0; }

}  // namespace vx
