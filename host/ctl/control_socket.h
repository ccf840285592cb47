// A UNIX stream socket that takes command lines and answers each. Connections are served at
// once, each in a thread of its own (at most kMaxClients; one idle for kIdleSeconds is closed).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace host {

class ControlSocket {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    ControlSocket() = default;
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Listens on path (mode 0600); each connection's lines go to the handler in turn.
    bool listen(const std::string& path, Handler handler, std::string* error);
    void close();

    static constexpr int kMaxClients = 16;
    static constexpr long kIdleSeconds = 30;

private:
    void serve(int listener);
    static void serveClient(int fd, const Handler& handler);

    std::string path_;
    Handler handler_;
    int fd_ = -1;
    std::thread thread_;
    // Shared with the client threads, which may outlive the socket.
    std::shared_ptr<std::atomic<int>> clients_ = std::make_shared<std::atomic<int>>(0);
};

// Opens a listening UNIX socket of mode 0600 at path; -1 with a reason on failure.
int listenUnix(const std::string& path, std::string* error);

}  // namespace host
