// The interrupt-safe FIFO queue.
#include "platform/containers/container_log.h"
#include "platform/containers/containers.h"
#include "platform/ezj/ezj.h"

namespace {

// Links entries it does not own into a singly linked FIFO whose head, tail and count change only
// while interrupts are locked. Adding marks an entry QE_QUEUED, and that mark makes a second add
// return null; popping unlinks the entry and marks it QE_REMOVED, after which it can be added
// again. The guard locks on construction and unlocks in its destructor, so an early return also
// restores the saved interrupt state.
struct IntGuard {
    uint32_t state = intLock();
    ~IntGuard() { intUnlock(state); }
};

}  // namespace

void containerFault(uint32_t code, const char* name) {
    kkprintf("container error 0x%08x (%s)\n", static_cast<unsigned>(code), name ? name : "");
}

// No entry can live at address -1, so base_pop can read it as "whatever is at the head once
// interrupts are locked".
QueueEntry* const Queue::QUEUE_HEAD = reinterpret_cast<QueueEntry*>(intptr_t(-1));

QueueEntry::~QueueEntry() { state_ = QE_DESTROYED; }
void QueueEntry::modTest(int) {}
void QueueEntry::dump(int) {
    kkprintf("QueueEntry %p state %d next %p\n", static_cast<void*>(this), state_,
             static_cast<void*>(next_));
}

Queue::Queue(const char* name) : name_(name) {}
Queue::~Queue() = default;
void Queue::modTest(int) {}
void Queue::dump(int level) {
    kkprintf("Queue %s: %d entries\n", name_ ? name_ : "", count_);
    if (level > 0)
        for (QueueEntry* e = head_; e; e = e->next_) e->dump(level - 1);
}
int Queue::validate(QueueEntry*, int) { return 1; }

QueueEntry* Queue::base_add(QueueEntry* entry, int where) {
    if (!entry) {
        containerFault(LOG_QUEUE_NULL_ENTRY, name_);
        return nullptr;
    }
    if (entry->state_ == QE_DESTROYED) {
        containerFault(LOG_QUEUE_DEAD_ENTRY, name_);
        return nullptr;
    }
    IntGuard g;
    // An entry has one link: queueing it twice would cut the queue.
    if (entry->state_ == QE_QUEUED) return nullptr;
    entry->word_ = 0;
    // The first entry is both head and tail, whatever where says.
    if (!head_) {
        entry->next_ = nullptr;
        head_ = tail_ = entry;
    } else if (where == QUEUE_ADD_AT_HEAD) {
        entry->next_ = head_;
        head_ = entry;
    } else {
        entry->next_ = nullptr;
        tail_->next_ = entry;
        tail_ = entry;
    }
    entry->state_ = QE_QUEUED;
    ++count_;
    return entry;
}

QueueEntry* Queue::base_pop(QueueEntry* entry) {
    IntGuard g;
    if (!head_ || !entry) return nullptr;
    QueueEntry* found = nullptr;
    if (entry == QUEUE_HEAD || entry == head_) {
        found = head_;
        head_ = found->next_;
        if (!head_) tail_ = nullptr;
        found->word_ = 0;
    } else {
        QueueEntry* prev = head_;
        // With one link per entry the predecessor has to be found first. In a queue of three, at
        // most the two entries after the head are compared.
        for (int k = 0; k < count_ - 1 && prev->next_; ++k, prev = prev->next_) {
            if (prev->next_ != entry) continue;
            found = entry;
            prev->next_ = entry->next_;
            // Otherwise the next add at the tail would link behind an entry that has left.
            if (tail_ == entry) tail_ = prev;
            break;
        }
        if (!found) return nullptr;
    }
    found->next_ = nullptr;
    found->state_ = QE_REMOVED;
    --count_;
    return found;
}

QueueEntry* Queue::base_peek() {
    IntGuard g;
    return head_;
}
