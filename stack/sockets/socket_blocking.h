// Blocking Linux calls of the socket layer run between host_block_begin and host_block_end,
// so that a task waiting in one holds no firmware lock and can be deleted there.
// Private to stack/sockets/: included by its own files and tests only.
#pragma once

#include <cerrno>
#include <cstdint>

#include "host/kernel/host_api.h"

namespace stack {

template <class Call>
auto blocking(Call&& call) {
    uint32_t token = host_block_begin();
    auto result = call();
    int saved = errno;
    host_block_end(token);
    errno = saved;
    return result;
}

// Keeps errno across calls that must not disturb the caller's.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

}  // namespace stack
