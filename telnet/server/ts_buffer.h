// The telnet server's byte ring buffer (`cIOBuffer`): the input buffer carries the client's
// data bytes to the line editor, the output buffer the session's text to the output task.
// Private to telnet/.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace telnet {

class cIOBuffer {
public:
    static constexpr int kSlots = 281;   // one slot stays free to tell full from empty
    static constexpr int kTimedOut = int(0x8000000cu);

    // Queues count bytes, waiting while the buffer is full; returns the count queued (fewer
    // when the buffer is shut while waiting).
    int queueData(const uint8_t* bytes, int count);
    // Takes up to count bytes. timeoutMs < 0 waits without a time-out. While the buffer is
    // empty it returns what it holds once more than minimum bytes were taken; kTimedOut when
    // the time passed with nothing taken, 0 when the buffer was shut.
    int dequeueData(uint8_t* buffer, int count, int timeoutMs, int minimum);
    // Empties the buffer and opens it for a new connection.
    void reset();
    // Wakes every waiter; queueing and waiting give up until the next reset.
    void shut();
    int held();

private:
    int heldLocked() const { return (write_ - read_ + kSlots) % kSlots; }

    std::mutex mutex_;
    std::condition_variable changed_;
    uint8_t slots_[kSlots] = {};
    int write_ = 0, read_ = 0;
    bool shut_ = false;
};

}  // namespace telnet
