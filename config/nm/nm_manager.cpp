// Raising, queueing and reading change records.
#include "config/nm/nm_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace nm {

namespace {

// Fans each change record out to the handles subscribed to its key or to the key's component, and
// lets each handle's reader take records oldest first. notificationThrow looks up both filters
// through deliver, which pushes into each handle's ring; read pops from it. One mutex guards the
// subscription map, the handle list and the rings, and the wake callbacks run while it is held.
// The manager in use is published through an atomic pointer that nmThrow loads on each call.
constexpr int kEINVAL = 0x16;
constexpr size_t kInitialRing = 16;
constexpr uint64_t kDropLogEvery = 1024;
constexpr size_t kMergeWindow = 32;

std::atomic<NotificationManager*> g_nm{nullptr};

uint32_t selfTask() { return static_cast<uint32_t>(taskIdSelf()); }

}  // namespace

NotificationManager* manager() { return g_nm.load(std::memory_order_acquire); }
// The release store pairs with the acquire load in manager, so a thread that sees the pointer also
// sees the finished object.
void installManager(NotificationManager* nm) { g_nm.store(nm, std::memory_order_release); }

void NmHandleInfo::grow() {
    // The default limit gives sizes 16, 32, 64 and so on up to 4096; a limit of 4 gives 4 at once.
    const size_t size = ring_.empty() ? std::min(kInitialRing, limit_)
                                      : std::min(ring_.size() * 2, limit_);
    std::vector<tNotification> bigger(size);
    // Changing the size changes the modulo, so the records are laid out again from slot 0, oldest
    // first. With 16 slots and head_ 5, slot 5 moves to 0 and slot 4 to 15.
    for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(bigger);
    head_ = 0;
}

// A full queue keeps the subscriber's view current without growing: a recent pending record
// of the same key and element takes the new value; otherwise the oldest record gives way.
void NmHandleInfo::push(const tNotification& record) {
    if (count_ == ring_.size() && ring_.size() < limit_) grow();
    if (count_ == ring_.size()) {
        // Only the newest records are searched: a busy key repeats soon, and the search
        // runs for every subscriber under the lock.
        const size_t window = std::min(count_, kMergeWindow);
        // The test sees i before the decrement: with 4096 records and a window of 32 it visits
        // 4095 down to 4064, and it cannot step below 0.
        for (size_t i = count_; i-- > count_ - window;) {
            tNotification& pending = ring_[(head_ + i) % ring_.size()];
            if (pending.key == record.key && pending.index == record.index) {
                // The record keeps its place in the queue but takes the new task id as well as the
                // value. No wake-up is due, since the queue was already non-empty.
                pending = record;
                ++merged_;
                return;
            }
        }
        // The old count is tested and the new one printed, so drops 1, 1025 and 2049 are logged.
        if (dropped_++ % kDropLogEvery == 0)
            kkprintf("nm: queue of task %u full, dropped %llu records\n", openerTask_,
                     static_cast<unsigned long long>(dropped_));
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
    ring_[(head_ + count_) % ring_.size()] = record;
    if (++count_ == 1 && wake_) wake_(wakeArg_, true);
}

bool NmHandleInfo::pop(tNotification* record) {
    if (count_ == 0) return false;
    *record = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    if (--count_ == 0 && wake_) wake_(wakeArg_, false);
    return true;
}

NotificationManager::NotificationManager() { keyInfoMap_.reserve(256); }

NotificationManager::~NotificationManager() {
    for (NmHandleInfo* h : handles_) delete h;
}

NmHandleInfo* NotificationManager::open(size_t limit) {
    // A limit of 0 is raised to 1, because an empty ring would make the modulo in push divide by
    // zero.
    auto* handle = new NmHandleInfo(selfTask(), limit == 0 ? 1 : limit);
    std::lock_guard<std::mutex> hold(lmMutex_);
    handles_.push_back(handle);
    return handle;
}

void NotificationManager::close(NmHandleInfo* handle) {
    std::lock_guard<std::mutex> hold(lmMutex_);
    // Works on a copy because removeSubscription edits filters_ during the loop. Duplicates are
    // dropped since one call removes every entry of a filter.
    std::vector<uint32_t> filters = handle->filters_;
    std::sort(filters.begin(), filters.end());
    filters.erase(std::unique(filters.begin(), filters.end()), filters.end());
    for (uint32_t f : filters) removeSubscription(handle, f);
    handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
    delete handle;
}

int NotificationManager::addFilter(NmHandleInfo* handle, uint32_t filter) {
    // Filter 0 is only logged; it is subscribed like any other value.
    if (filter == 0) kkprintf("nmAddFilter: filter 0 from task %u\n", selfTask());
    std::lock_guard<std::mutex> hold(lmMutex_);
    keyInfoMap_[filter].push_back(handle);
    handle->filters_.push_back(filter);
    return 0;
}

// The caller holds lmMutex_. Map and handle are updated together, and an emptied list leaves the
// map so that notificationThrow's early return works once nobody subscribes.
void NotificationManager::removeSubscription(NmHandleInfo* handle, uint32_t filter) {
    auto it = keyInfoMap_.find(filter);
    if (it != keyInfoMap_.end()) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), handle), list.end());
        if (list.empty()) keyInfoMap_.erase(it);
    }
    auto& own = handle->filters_;
    own.erase(std::remove(own.begin(), own.end(), filter), own.end());
}

int NotificationManager::delFilter(NmHandleInfo* handle, uint32_t filter) {
    std::lock_guard<std::mutex> hold(lmMutex_);
    if (std::find(handle->filters_.begin(), handle->filters_.end(), filter) ==
        handle->filters_.end()) {
        kkprintf("nmDelFilter: filter 0x%08x was not subscribed\n", filter);
        return 0;
    }
    removeSubscription(handle, filter);
    return 0;
}

int NotificationManager::read(NmHandleInfo* handle, void* buffer, size_t length) {
    // Checked before the pop, so a refused read leaves the record in the queue.
    if (length != NM_RECORD_BYTES || !buffer) {
        errno = kEINVAL;
        return -1;
    }
    tNotification record;
    {
        std::lock_guard<std::mutex> hold(lmMutex_);
        if (!handle->pop(&record)) return 0;
    }
    // Field by field: the record's layout is the device's, not the compiler's.
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out + 0, &record.key, 4);
    std::memcpy(out + 4, &record.index, 4);
    std::memcpy(out + 8, &record.taskId, 4);
    std::memcpy(out + 12, &record.value, 4);
    return NM_RECORD_BYTES;
}

size_t NotificationManager::pendingBytes(NmHandleInfo* handle) {
    std::lock_guard<std::mutex> hold(lmMutex_);
    return handle->pending() * NM_RECORD_BYTES;
}

bool NotificationManager::readable(NmHandleInfo* handle) {
    std::lock_guard<std::mutex> hold(lmMutex_);
    return handle->pending() != 0;
}

// The caller holds lmMutex_. The result counts list entries, so a record that was merged into a
// pending one counts too.
int NotificationManager::deliver(uint32_t filter, const tNotification& record) {
    auto it = keyInfoMap_.find(filter);
    if (it == keyInfoMap_.end()) return 0;
    for (NmHandleInfo* h : it->second) h->push(record);
    return static_cast<int>(it->second.size());
}

int NotificationManager::notificationThrow(uint32_t key, uint32_t index, uint32_t value) {
    const tNotification record{key, index, selfTask(), value};
    std::lock_guard<std::mutex> hold(lmMutex_);
    if (keyInfoMap_.empty()) return 0;
    int queued = deliver(key, record);
    // Key 0x08011024 gives component filter 0x0001ffff. When the thrown key is itself such a
    // filter, the second delivery is skipped, or its subscribers would get the record twice.
    const uint32_t component = nmComponentFilter(key);
    if (component != key) queued += deliver(component, record);
    numThrownTotal_ += static_cast<uint64_t>(queued);
    return queued;
}

uint64_t NotificationManager::numThrownTotal() {
    std::lock_guard<std::mutex> hold(lmMutex_);
    return numThrownTotal_;
}

}  // namespace nm

extern "C" {

int nmThrow(uint32_t key, uint32_t index, uint32_t value) {
    nm::NotificationManager* m = nm::manager();
    return m ? m->notificationThrow(key, index, value) : 0;
}

int (*pNmThrow)(uint32_t key, uint32_t index, uint32_t value) = nmThrow;

}  // extern "C"
