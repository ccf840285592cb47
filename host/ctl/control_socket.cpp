#include "host/ctl/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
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
    thread_ = std::thread([this, fd = fd_] { serve(fd); });
    return true;
}

void ControlSocket::close() {
    // The listening socket shut down ends the accept loop, which then no longer touches this
    // object; the descriptor is closed only after that, so the loop never accepts on a number
    // reused meanwhile. A close from a connection's handler cannot wait for its own thread.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }
}

// Each connection is served in a thread of its own, so a client that connects and then
// hangs holds up no other; one that sends nothing for kIdleSeconds is closed.
void ControlSocket::serve(int listener) {
    for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (clients_->fetch_add(1) >= kMaxClients) {
            clients_->fetch_sub(1);
            static const char kBusy[] = "error every control connection is taken; try again\n";
            if (write(c, kBusy, sizeof kBusy - 1) < 0) {
            }
            ::close(c);
            continue;
        }
        timeval idle{kIdleSeconds, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        std::thread([c, handler = handler_, clients = clients_] {
            serveClient(c, handler);
            ::close(c);
            clients->fetch_sub(1);
        }).detach();
    }
}

void ControlSocket::serveClient(int c, const Handler& handler) {
    std::string buf;
    char chunk[512];
    for (;;) {
        ssize_t n = read(c, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;   // the end, an error, or the idle time-out
        buf.append(chunk, size_t(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string reply = handler(line);
            if (!reply.empty() && write(c, reply.data(), reply.size()) < 0) return;
        }
    }
    if (!buf.empty()) {
        std::string reply = handler(buf);
        if (!reply.empty() && write(c, reply.data(), reply.size()) < 0) {
        }
    }
}

}  // namespace host
