// The core of "/dev/nm": subscriptions, per-handle queues and the raising of records.
// Private to config/nm; the device binding maps descriptors to handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "config/nm/nm.h"

namespace nm {

// One open descriptor: its subscriptions and the bounded queue of pending records.
class NmHandleInfo {
public:
    using WakeFn = void (*)(void* argument, bool readable);

    explicit NmHandleInfo(uint32_t openerTask, size_t limit = NM_QUEUE_LIMIT)
        : openerTask_(openerTask), limit_(limit) {}

    // Called with the manager's lock held whenever the queue turns empty or non-empty.
    void setWake(WakeFn fn, void* argument) {
        wake_ = fn;
        wakeArg_ = argument;
    }
    uint32_t openerTask() const { return openerTask_; }
    size_t pending() const { return count_; }
    uint64_t dropped() const { return dropped_; }
    uint64_t merged() const { return merged_; }

private:
    friend class NotificationManager;

    void push(const tNotification& record);
    bool pop(tNotification* record);
    void grow();

    uint32_t openerTask_;
    size_t limit_;
    std::vector<tNotification> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    uint64_t dropped_ = 0;
    uint64_t merged_ = 0;
    std::vector<uint32_t> filters_;  // one entry per subscription, duplicates kept
    WakeFn wake_ = nullptr;
    void* wakeArg_ = nullptr;
};

class NotificationManager {
public:
    NotificationManager();
    ~NotificationManager();

    NmHandleInfo* open(size_t limit = NM_QUEUE_LIMIT);
    void close(NmHandleInfo* handle);
    int addFilter(NmHandleInfo* handle, uint32_t filter);
    int delFilter(NmHandleInfo* handle, uint32_t filter);
    // 16 with the oldest record, 0 when none is pending, -1 (errno 0x16) for another length.
    int read(NmHandleInfo* handle, void* buffer, size_t length);
    size_t pendingBytes(NmHandleInfo* handle);
    bool readable(NmHandleInfo* handle);

    int notificationThrow(uint32_t key, uint32_t index, uint32_t value);
    uint64_t numThrownTotal();

private:
    int deliver(uint32_t filter, const tNotification& record);
    void removeSubscription(NmHandleInfo* handle, uint32_t filter);

    std::mutex lmMutex_;
    // Filter value to its subscribed handles; a handle that added a filter twice is listed twice.
    std::unordered_map<uint32_t, std::vector<NmHandleInfo*>> keyInfoMap_;
    std::vector<NmHandleInfo*> handles_;
    uint64_t numThrownTotal_ = 0;
};

// The device's manager, or null before nmInit.
NotificationManager* manager();
void installManager(NotificationManager* nm);

}  // namespace nm
