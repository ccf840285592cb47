// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cerrno>

#include "platform/io/io.h"
#include "platform/os/os.h"
#include "platform/startup/startup.h"

namespace vx {

ZJ_PLACEHOLDER int open(const char* name, int flags, int mode) {
    ZJ_PLACEHOLDER_RAN(vx::open);
    errno = OS_ERR_FAILED;
    return -1;
}

ZJ_PLACEHOLDER int close(int fd) {
    ZJ_PLACEHOLDER_RAN(vx::close);
    errno = OS_ERR_FAILED;
    return -1;
}

ZJ_PLACEHOLDER int read(int fd, void* buffer, size_t count) {
    ZJ_PLACEHOLDER_RAN(vx::read);
    errno = OS_ERR_FAILED;
    return -1;
}

}  // namespace vx
