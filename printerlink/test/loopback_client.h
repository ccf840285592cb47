// A blocking loopback TCP client for the tests of the card's local ports, on the test's own
// Linux sockets (kept apart from the firmware's socket headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace printerlink::test {

// Moves the test process into a network namespace of its own with loopback up; false when
// that is not possible (not root).
bool ownNetwork();

class Client {
public:
    explicit Client(uint16_t port);   // retries for up to five seconds
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool ok() const { return ok_; }
    void send(const std::string& bytes);
    std::string all();                // until the peer closes, at most five seconds a read
    std::string exactly(size_t n);

private:
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace printerlink::test
