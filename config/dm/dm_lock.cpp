// The waiting half of the data-manager lock.
#include <mutex>

#include "config/dm/dm_lock.h"
#include "platform/ezj/ezj.h"

namespace dm {

namespace {

// Guards the creation of the wake semaphores.
std::mutex g_createMutex;

}  // namespace

DmLock::~DmLock() {
    if (SEM_ID s = wake_.load(std::memory_order_acquire)) semDelete(s);
}

SEM_ID DmLock::wakeSemaphore() {
    SEM_ID s = wake_.load(std::memory_order_acquire);
    if (s) return s;
    std::lock_guard<std::mutex> hold(g_createMutex);
    s = wake_.load(std::memory_order_acquire);
    if (!s) {
        s = semBCreate(0, SEM_EMPTY);
        wake_.store(s, std::memory_order_release);
    }
    return s;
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
