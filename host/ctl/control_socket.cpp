#include "host/ctl/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

int listenUnix(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long: " + path;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = strerror(errno);
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    // Only the owner may connect: the socket is created under a 0177 mask.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        if (error) *error = path + ": " + strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

ControlSocket::~ControlSocket() { close(); }

bool ControlSocket::listen(const std::string& path, Handler handler, std::string* error) {
    fd_ = listenUnix(path, error);
    if (fd_ < 0) return false;
    path_ = path;
    handler_ = std::move(handler);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ControlSocket::close() {
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }
    if (thread_.joinable()) thread_.detach();
}

void ControlSocket::serve() {
    for (;;) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::string buf;
        char chunk[512];
        for (;;) {
            ssize_t n = read(c, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, size_t(n));
            size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::string reply = handler_(line);
                if (!reply.empty() && write(c, reply.data(), reply.size()) < 0) break;
            }
        }
        if (!buf.empty()) {
            std::string reply = handler_(buf);
            if (!reply.empty() && write(c, reply.data(), reply.size()) < 0) {
            }
        }
        ::close(c);
    }
}

}  // namespace host
