// The data-manager lock: recursive for its owner (callbacks may call the data manager again)
// and able to be forced free after a task died holding it. The fast path is one
// compare-and-swap; waiters sleep on the lock word.
#pragma once

#include <atomic>
#include <cstdint>

namespace dm {

class DmLock {
public:
    void lock() {
        const uintptr_t self = selfToken();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        uint32_t expected = kFree;
        if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            lockSlow(expected);
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    void unlock() {
        if (--depth_ > 0) return;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kContended)
            state_.notify_one();
    }

    bool heldBySelf() const { return owner_.load(std::memory_order_relaxed) == selfToken(); }

    // Recovery only: the holder's state is not repaired, only the lock word.
    void forceRelease() {
        owner_.store(0, std::memory_order_relaxed);
        depth_ = 0;
        state_.store(kFree, std::memory_order_release);
        state_.notify_all();
    }

private:
    enum : uint32_t { kFree = 0, kLocked = 1, kContended = 2 };

    static uintptr_t selfToken() {
        static thread_local char marker;
        return reinterpret_cast<uintptr_t>(&marker);
    }

    void lockSlow(uint32_t seen) {
        if (seen != kContended) seen = state_.exchange(kContended, std::memory_order_acquire);
        while (seen != kFree) {
            state_.wait(kContended, std::memory_order_relaxed);
            seen = state_.exchange(kContended, std::memory_order_acquire);
        }
    }

    std::atomic<uint32_t> state_{kFree};
    std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;  // touched only by the owner
};

class DmLockGuard {
public:
    explicit DmLockGuard(DmLock& lock) : lock_(lock) { lock_.lock(); }
    ~DmLockGuard() { lock_.unlock(); }
    DmLockGuard(const DmLockGuard&) = delete;
    DmLockGuard& operator=(const DmLockGuard&) = delete;

private:
    DmLock& lock_;
};

}  // namespace dm
