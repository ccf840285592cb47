// A UNIX stream socket that takes one command line per connection and answers it.
#pragma once

#include <functional>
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

private:
    void serve();

    std::string path_;
    Handler handler_;
    int fd_ = -1;
    std::thread thread_;
};

// Opens a listening UNIX socket of mode 0600 at path; -1 with a reason on failure.
int listenUnix(const std::string& path, std::string* error);

}  // namespace host
