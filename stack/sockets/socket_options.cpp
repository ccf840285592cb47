// Socket options: levels and names translated; the values keep their layout except the
// error number of SO_ERROR, which is Linux's and is handed out as the platform's.
#include "stack/sockets/socket_api.h"

#include <sys/socket.h>

#include "stack/sockets/socket_numbers.h"
#include "stack/sockets/socket_table.h"

namespace vx {

using stack::fail;
using stack::failWith;

int setsockopt(int fd, int level, int option, const void* value, socklen_t length) {
    // A registered family gets the platform's level and option untranslated; without a handler the
    // call is refused with EOPNOTSUPP.
    if (const SocketFamilyOps* ops = stack::familyOpsOfDescriptor(fd)) {
        return ops->setsockopt ? ops->setsockopt(fd, level, option, value, length)
                               : failWith(stack::kVxEopnotsupp);
    }
    int linuxLevel, linuxOption;
    if (!stack::optionToLinux(level, option, &linuxLevel, &linuxOption))
        return failWith(stack::kVxEnoprotoopt);
    // Linux's length is unsigned, so a negative one would turn into a huge size in the cast.
    if (length < 0) return failWith(stack::kVxEinval);
    if (::setsockopt(fd, linuxLevel, linuxOption, value, ::socklen_t(length)) != 0) return fail();
    return 0;
}

int getsockopt(int fd, int level, int option, void* value, socklen_t* length) {
    if (const SocketFamilyOps* ops = stack::familyOpsOfDescriptor(fd)) {
        return ops->getsockopt ? ops->getsockopt(fd, level, option, value, length)
                               : failWith(stack::kVxEopnotsupp);
    }
    int linuxLevel, linuxOption;
    if (!stack::optionToLinux(level, option, &linuxLevel, &linuxOption))
        return failWith(stack::kVxEnoprotoopt);
    // The length is both the room given and the size returned, so it must be present and not
    // negative.
    if (!length || *length < 0) return failWith(stack::kVxEinval);
    ::socklen_t len = ::socklen_t(*length);
    if (::getsockopt(fd, linuxLevel, linuxOption, value, &len) != 0) return fail();
    *length = socklen_t(len);
    // Only a complete int is translated, as a shorter result would be read past its end. A pending
    // ECONNREFUSED, Linux's 111, is handed out as 61, and 0 for no error stays 0.
    if (linuxLevel == SOL_SOCKET && linuxOption == SO_ERROR && len >= sizeof(int)) {
        int* error = static_cast<int*>(value);
        *error = stack::errnoFromLinux(*error);
    }
    return 0;
}

}  // namespace vx
