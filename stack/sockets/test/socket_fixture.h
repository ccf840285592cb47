// Small helpers of the socket-layer tests, all through the firmware's own calls.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "stack/sockets/sockets.h"

namespace sockettest {

// The platform's errno numbers the tests expect.
enum {
    kEagain = 11, kEinval = 22, kEnospc = 28, kEnoprotoopt = 42, kEafnosupport = 47,
    kEaddrinuse = 48, kEnotconn = 57, kEconnrefused = 61, kEinprogress = 68, kEalready = 69,
    kEwouldblock = 70, kEexist = 17, kEopnotsupp = 45,
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) vx::socketClose(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

inline vx::sockaddr_in inet4(const char* address, uint16_t port) {
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_port = vx::htons(port);
    a.sin_addr.s_addr = vx::inet_addr(address);
    return a;
}

inline vx::sockaddr* sa(vx::sockaddr_in* a) { return reinterpret_cast<vx::sockaddr*>(a); }
inline vx::sockaddr* sa(vx::sockaddr_in6* a) { return reinterpret_cast<vx::sockaddr*>(a); }

inline uint16_t boundPort(int fd) {
    vx::sockaddr_in a{};
    vx::socklen_t len = sizeof a;
    if (vx::getsockname(fd, sa(&a), &len) != 0) return 0;
    return vx::ntohs(a.sin_port);
}

// A socket bound to 127.0.0.1 on a free port.
inline Fd boundSocket(int type) {
    Fd fd(vx::socket(vx::AF_INET, type, 0));
    vx::sockaddr_in a = inet4("127.0.0.1", 0);
    if (fd.get() < 0 || vx::bind(fd.get(), sa(&a), sizeof a) != 0) return Fd();
    return fd;
}

inline Fd listener(int backlog) {
    Fd fd = boundSocket(vx::SOCK_STREAM);
    if (fd.get() < 0 || vx::listen(fd.get(), backlog) != 0) return Fd();
    return fd;
}

inline bool setNonBlocking(int fd, bool on) {
    int value = on ? 1 : 0;
    return vx::socketIoctl(fd, vx::FIONBIO, reinterpret_cast<intptr_t>(&value)) == 0;
}

inline bool setIntOption(int fd, int level, int option, int value) {
    return vx::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

inline bool setReceiveTimeout(int fd, long milliseconds) {
    vx::timeval t{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return vx::setsockopt(fd, vx::SOL_SOCKET, vx::SO_RCVTIMEO, &t, sizeof t) == 0;
}

// Runs a shell command of the test's peers and returns what it printed.
std::string runCommand(const std::string& command);
// Moves the calling thread into a new network namespace with loopback up; false when the
// system does not allow it.
bool enterNewNetworkNamespace();

}  // namespace sockettest
