/*
 * Gives tests a blocking TCP client on 127.0.0.1. The constructor keeps trying until a listener
 * accepts, so look at ok() before moving data. Reads return what has arrived when the peer closes
 * or a read times out, so a short string is the sign of failure.
 */
#include "printerlink/test/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace printerlink::test {

namespace {
int newSocket() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval t{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return fd;
}
}  // namespace

bool ownNetwork() { return unshare(CLONE_NEWNET) == 0 && system("ip link set lo up") == 0; }

Client::Client(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 100 && !ok_; ++i) {
        // Each attempt takes a new socket, because the state of one whose connect failed is
        // unspecified.
        fd_ = newSocket();
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ok_ = true;
        } else {
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

Client::~Client() {
    if (fd_ >= 0) close(fd_);
}

void Client::send(const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test
        // program.
        ssize_t n = ::send(fd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

std::string Client::all() {
    std::string out;
    char b[4096];
    for (ssize_t n; (n = recv(fd_, b, sizeof b, 0)) > 0;) out.append(b, size_t(n));
    return out;
}

std::string Client::exactly(size_t n) {
    std::string out;
    char b[4096];
    while (out.size() < n) {
        // The cap leaves bytes beyond n in the socket for the next read.
        ssize_t k = recv(fd_, b, std::min(sizeof b, n - out.size()), 0);
        if (k <= 0) break;
        out.append(b, size_t(k));
    }
    return out;
}

}  // namespace printerlink::test
