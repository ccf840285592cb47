// The host of the system-manager and shutdown tests: data manager, "/dev/nm", the shutdown
// keys, and managers or applications that each run in a thread of their own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sysmgrtest {

// Boots the host, the I/O system, "/dev/nm", the data manager and the shutdown keys once.
void boot();

// Waits until done() holds or the limit passes; whether it held.
bool eventually(const std::function<bool()>& done, int limitMs);

// A thread that subscribes to keys on "/dev/nm" and hands every record to its handler
// until it is stopped.
class Subscriber {
public:
    using Handler = std::function<void(uint32_t key, uint32_t value)>;
    Subscriber(std::vector<uint32_t> keys, Handler handler);
    ~Subscriber();
    void stop();

private:
    void run();
    std::vector<uint32_t> keys_;
    Handler handler_;
    std::atomic<bool> running_{true};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

}  // namespace sysmgrtest
