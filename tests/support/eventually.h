// Waiting for a condition in unit tests, bounded in time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zjtest {

// True as soon as done() holds, asking every STEP; false once LIMIT has passed and a last ask
// still finds it false.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
                       std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

}  // namespace zjtest
