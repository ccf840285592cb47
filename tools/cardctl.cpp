// cardctl: sends one command to a running card's control socket and prints the answer.
//   cardctl [--state DIR] status | stop | reset | fault fail-request N | fault power-cut N [TORN]
//   cardctl [--state DIR] printer help   (the printer's commands: status bytes, texts, faults...)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string state = "state";
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--state") == 0) {
        state = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: cardctl [--state DIR] COMMAND [ARGS...]\n");
        return 2;
    }
    std::string line;
    for (; i < argc; ++i) line += std::string(argv[i]) + (i + 1 < argc ? " " : "\n");
    std::string path = state + "/ctl.sock";
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "cardctl: socket path too long\n");
        return 2;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        perror(("cardctl: " + path).c_str());
        return 1;
    }
    if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return 1;
    shutdown(fd, SHUT_WR);
    char buf[4096];
    ssize_t n;
    bool failed = false;
    std::string all;
    while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, size_t(n));
    fwrite(all.data(), 1, all.size(), stdout);
    failed = all.rfind("error", 0) == 0;
    close(fd);
    return failed ? 1 : 0;
}
