// The waiting half of the data-manager lock.
#include "config/dm/dm_lock.h"
#include "platform/ezj/ezj.h"

namespace dm {

DmLock::~DmLock() {
    if (SEM_ID s = wake_.load(std::memory_order_acquire)) semDelete(s);
}

// Created on first need without holding a lock of our own: semBCreate takes the task lock, and
// a caller that already holds the task lock must never wait here for another creator.
SEM_ID DmLock::wakeSemaphore() {
    SEM_ID s = wake_.load(std::memory_order_acquire);
    if (s) return s;
    SEM_ID made = semBCreate(0, SEM_EMPTY);
    if (!made) return nullptr;
    SEM_ID expected = nullptr;
    if (wake_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    semDelete(made);   // another task's semaphore won
    return expected;
}

void DmLock::sleep() {
    SEM_ID s = wakeSemaphore();
    // Without a semaphore the waiter can only yield and look again.
    if (!s || semTake(s, WAIT_FOREVER) != OK) ezjTaskDelay(0);
}

void DmLock::wakeOne() {
    if (SEM_ID s = wakeSemaphore()) semGive(s);
}

}  // namespace dm
