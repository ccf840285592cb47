// The telnet server's byte ring buffer.
#include "telnet/server/ts_buffer.h"

#include <chrono>

namespace telnet {

// Bytes go in one at a time and the wait releases the lock, so a block larger than the ring passes
// through as a reader drains it: of 330 bytes into an empty ring, 280 go in at once and 50 follow.
int cIOBuffer::queueData(const uint8_t* bytes, int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    int queued = 0;
    while (queued < count) {
        changed_.wait(hold, [&] { return shut_ || heldLocked() < kSlots - 1; });
        if (shut_) break;
        slots_[write_] = bytes[queued++];
        write_ = (write_ + 1) % kSlots;
        changed_.notify_all();
    }
    return queued;
}

int cIOBuffer::dequeueData(uint8_t* buffer, int count, int timeoutMs, int minimum) {
    std::unique_lock<std::mutex> hold(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int taken = 0;
    while (taken < count) {
        // Stored bytes are handed out before the shut flag is looked at, so a shut ring can still
        // be read empty.
        if (heldLocked() > 0) {
            buffer[taken++] = slots_[read_];
            read_ = (read_ + 1) % kSlots;
            changed_.notify_all();
            continue;
        }
        // With a minimum of 0, one byte is enough to return as soon as the ring runs empty.
        if (taken > minimum || shut_) break;
        if (timeoutMs < 0) {
            changed_.wait(hold);
        } else if (changed_.wait_until(hold, deadline) == std::cv_status::timeout &&
                   heldLocked() == 0) {
            break;
        }
    }
    if (taken == 0 && !shut_ && timeoutMs >= 0) return kTimedOut;
    return taken;
}

void cIOBuffer::reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Equal indexes mean empty, so the old bytes need no clearing.
    write_ = read_ = 0;
    shut_ = false;
    changed_.notify_all();
}

void cIOBuffer::shut() {
    std::lock_guard<std::mutex> hold(mutex_);
    shut_ = true;
    changed_.notify_all();
}

int cIOBuffer::held() {
    std::lock_guard<std::mutex> hold(mutex_);
    return heldLocked();
}

}  // namespace telnet
