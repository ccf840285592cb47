// The data-manager lock: recursive for its owner (callbacks may call the data manager again)
// and able to be forced free when the task that holds it was stopped by a fatal error. The fast path is one
// compare-and-swap; waiters sleep on a binary semaphore.
// Private to config/dm/: included by its own files and tests only.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/os.h"

namespace dm {

class DmLock {
public:
    DmLock() = default;
    ~DmLock();
    DmLock(const DmLock&) = delete;
    DmLock& operator=(const DmLock&) = delete;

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
        ownerTask_.store(taskIdSelf(), std::memory_order_relaxed);
        depth_ = 1;
    }

    void unlock() {
        if (--depth_ > 0) return;
        ownerTask_.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kContended) wakeOne();
    }

    bool heldBySelf() const { return owner_.load(std::memory_order_relaxed) == selfToken(); }

    // Recovery only: frees the lock when the stopped task tid holds it, and answers whether it
    // did. A healthy holder keeps its hold. The holder's state is not repaired, only the lock.
    bool forceReleaseHeldBy(int tid) {
        if (tid == 0 || ownerTask_.load(std::memory_order_acquire) != tid) return false;
        ownerTask_.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
        depth_ = 0;
        if (state_.exchange(kFree, std::memory_order_release) == kContended) wakeOne();
        return true;
    }

private:
    enum : uint32_t { kFree = 0, kLocked = 1, kContended = 2 };

    static uintptr_t selfToken() {
        static thread_local char marker;
        return reinterpret_cast<uintptr_t>(&marker);
    }

    // Sleeps in a host wait, so a waiting task gives up a scheduler lock it holds and can be
    // deleted there. The semaphore only wakes; the lock word decides who owns the lock.
    void lockSlow(uint32_t seen) {
        if (seen != kContended) seen = state_.exchange(kContended, std::memory_order_acquire);
        while (seen != kFree) {
            sleep();
            seen = state_.exchange(kContended, std::memory_order_acquire);
        }
    }
    void sleep();
    void wakeOne();
    SEM_ID wakeSemaphore();

    std::atomic<uint32_t> state_{kFree};
    std::atomic<uintptr_t> owner_{0};
    std::atomic<int> ownerTask_{0};   // the holder's task id, for the forced release
    uint32_t depth_ = 0;  // touched only by the owner
    std::atomic<SEM_ID> wake_{nullptr};  // made at the first contention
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
