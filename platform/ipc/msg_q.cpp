// Message queues with a fixed pool of slots.
#include "platform/ipc/msg_q.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/ezj/ezj.h"

// Keeps a message queue in a fixed pool of slots that move between a free list and a message list
// under one lock. Send and Recv take a slot from one list and put it on the other; when there is
// none they wait on a binary semaphore and look again. Each call is counted in by enter and out by
// leave, so destroy can mark the queue invalid and wait until the last task has left before the
// memory goes.
void MsgQList::pushBack(MsgQEntry* e) {
    e->next = nullptr;
    if (tail) tail->next = e;
    else head = e;
    tail = e;
    ++count;
}

void MsgQList::pushFront(MsgQEntry* e) {
    e->next = head;
    head = e;
    // In an empty list the new head is also the tail. Front insertion reverses order: urgent
    // messages A then B are received as B, A.
    if (!tail) tail = e;
    ++count;
}

MsgQEntry* MsgQList::popFront() {
    MsgQEntry* e = head;
    if (!e) return nullptr;
    head = e->next;
    // Without this reset the next pushBack would link its slot behind one that has already left
    // the list.
    if (!head) tail = nullptr;
    --count;
    e->next = nullptr;
    return e;
}

MsgQ::MsgQ(int maxMsgs, int maxLength) : maxMsgs_(maxMsgs), maxLength_(maxLength) {
    if (maxMsgs <= 0 || maxLength < 0) return;
    slots_ = new (std::nothrow) MsgQEntry[size_t(maxMsgs)];
    storage_ = new (std::nothrow) char[size_t(maxMsgs) * size_t(maxLength) + 1];
    // A null slots_ is what makes ready() false; storage_ is left for the destructor to free.
    if (!slots_ || !storage_) {
        delete[] slots_;
        slots_ = nullptr;
        return;
    }
    for (int i = 0; i < maxMsgs; ++i) {
        // With 4 messages of 10 bytes, slot 2 starts at byte 20 of a 41-byte block.
        slots_[i].buffer = storage_ + size_t(i) * size_t(maxLength);
        slots_[i].capacity = maxLength;
        free_.pushBack(&slots_[i]);
    }
    sendSem_ = semBCreate(0, SEM_FULL);
    recvSem_ = semBCreate(0, SEM_EMPTY);
}

MsgQ::~MsgQ() {
    if (sendSem_) semDelete(sendSem_);
    if (recvSem_) semDelete(recvSem_);
    delete[] slots_;
    delete[] storage_;
}

bool MsgQ::valid() {
    std::lock_guard<std::mutex> lk(lock_);
    return magic_ == MSG_Q_MAGIC;
}

bool MsgQ::enter() {
    std::lock_guard<std::mutex> lk(lock_);
    if (magic_ != MSG_Q_MAGIC) {
        errno = MSG_Q_ERR_INVALID;
        return false;
    }
    // Checked and counted under one lock, so a caller is either seen by destroy or sees the
    // invalid magic itself.
    ++users_;
    return true;
}

void MsgQ::leave() {
    SEM_ID last = nullptr;
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (--users_ == 0 && magic_ != MSG_Q_MAGIC) last = lastUserSem_;
    }
    // Given after the lock is released, because the task in destroy may then go on to free this
    // object, mutex included.
    if (last) semGive(last);
}

bool MsgQ::await(SEM_ID sem, int* ticks) {
    if (*ticks == NO_WAIT) {
        errno = OS_ERR_TIMEOUT;
        return false;
    }
    uint32_t before = tickGet();
    int rc = semTake(sem, *ticks);
    {
        std::lock_guard<std::mutex> lk(lock_);
        // Tested before rc, so a destroyed queue is reported as such even if the wait timed out.
        if (magic_ != MSG_Q_MAGIC) {
            // Pass the wake-up on to the next task waiting here, so that all of them leave.
            semGive(sem);
            errno = OS_ERR_SEM_DELETED;
            return false;
        }
    }
    if (rc != OK) return false;
    if (*ticks != WAIT_FOREVER) {
        // Charges the wait against the caller's limit: of 100 ticks, a wake-up after 30 that finds
        // nothing leaves 70. Once used up, the caller looks at the list one last time before the
        // next await fails.
        int elapsed = int(tickGet() - before);
        *ticks = elapsed >= *ticks ? NO_WAIT : *ticks - elapsed;
    }
    return true;
}

// Counts a task out of the queue however it leaves, also when it is deleted in a wait.
struct MsgQ::User {
    MsgQ* q;
    ~User() { q->leave(); }
};

int MsgQ::Send(const char* buffer, unsigned length, int ticks, int priority) {
    if (!enter()) return -1;
    User user{this};
    int result = -1;
    for (;;) {
        bool roomLeft = false;
        MsgQEntry* e;
        {
            std::lock_guard<std::mutex> lk(lock_);
            e = free_.popFront();
            if (e) {
                int n = length > unsigned(e->capacity) ? e->capacity : int(length);
                if (n) memcpy(e->buffer, buffer, size_t(n));
                e->length = n;
                e->priority = priority;
                // Any priority other than MSG_PRI_NORMAL goes to the front.
                if (priority != MSG_PRI_NORMAL) messages_.pushFront(e);
                else messages_.pushBack(e);
                roomLeft = free_.count > 0;
                result = n;
            }
        }
        if (e) {
            semGive(recvSem_);
            // Two slots freed in quick succession may leave just one token in a binary semaphore,
            // so a sender that sees more room passes the wake-up on.
            if (roomLeft) semGive(sendSem_);
            break;
        }
        if (!await(sendSem_, &ticks)) break;
    }
    return result;
}

int MsgQ::Recv(char* buffer, unsigned length, int ticks) {
    if (!enter()) return -1;
    User user{this};
    int result = -1;
    for (;;) {
        bool moreLeft = false;
        MsgQEntry* e;
        {
            std::lock_guard<std::mutex> lk(lock_);
            e = messages_.popFront();
            if (e) {
                int n = unsigned(e->length) > length ? int(length) : e->length;
                if (n) memcpy(buffer, e->buffer, size_t(n));
                // The slot goes back whole, even if the buffer took only part of the message.
                free_.pushBack(e);
                moreLeft = messages_.count > 0;
                result = n;
            }
        }
        if (e) {
            semGive(sendSem_);
            if (moreLeft) semGive(recvSem_);
            break;
        }
        if (!await(recvSem_, &ticks)) break;
    }
    return result;
}

void MsgQ::destroy() {
    SEM_ID last = semBCreate(0, SEM_EMPTY);
    bool anyone;
    {
        std::lock_guard<std::mutex> lk(lock_);
        lastUserSem_ = last;
        // Set together with lastUserSem_ under the lock, so a leave that sees the invalid magic
        // also finds the semaphore to give.
        magic_ = -1;
        anyone = users_ > 0;
    }
    if (!anyone) return (void)semDelete(last);
    // One token per side starts a chain: each woken waiter gives it again in await before leaving.
    semGive(sendSem_);
    semGive(recvSem_);
    semTake(last, WAIT_FOREVER);
    semDelete(last);
}

int MsgQ::numMsgs() {
    std::lock_guard<std::mutex> lk(lock_);
    return messages_.count;
}

int MsgQ::firstLength() {
    std::lock_guard<std::mutex> lk(lock_);
    // A waiting message of length 0 gives the same result as an empty queue; numMsgs tells them
    // apart.
    return messages_.head ? messages_.head->length : 0;
}

namespace {

MsgQ* checked(MSG_Q_ID q) {
    if (q && q->valid()) return q;
    errno = MSG_Q_ERR_INVALID;
    return nullptr;
}

}  // namespace

extern "C" {

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int) {
    void* mem = cacheDmaMalloc(sizeof(MsgQ));   // a queue id fits a 32-bit field
    if (!mem) return nullptr;
    auto* q = new (mem) MsgQ(maxMsgs, maxMsgLength);
    if (q->ready()) return q;
    // Placement new needs the destructor called by hand, and the memory goes back to the allocator
    // it came from.
    q->~MsgQ();
    cacheDmaFree(mem);
    errno = OS_ERR_FAILED;
    return nullptr;
}

int msgQDelete(MSG_Q_ID queue) {
    MsgQ* q = checked(queue);
    if (!q) return -1;
    q->destroy();
    q->~MsgQ();
    cacheDmaFree(q);
    return 0;
}

int msgQSend(MSG_Q_ID queue, const char* buffer, unsigned length, int ticks, int priority) {
    // A null test is enough here, since enter checks the magic itself.
    return queue ? queue->Send(buffer, length, ticks, priority) : (errno = MSG_Q_ERR_INVALID, -1);
}

int msgQReceive(MSG_Q_ID queue, char* buffer, unsigned length, int ticks) {
    return queue ? queue->Recv(buffer, length, ticks) : (errno = MSG_Q_ERR_INVALID, -1);
}

int msgQNumMsgs(MSG_Q_ID queue) {
    MsgQ* q = checked(queue);
    return q ? q->numMsgs() : -1;
}

int msgQInfoGet(MSG_Q_ID queue, MSG_Q_INFO* info) {
    MsgQ* q = checked(queue);
    if (!q) return -1;
    if (info) {
        info->numMsgs = q->numMsgs();
        int first = q->firstLength();
        if (info->msgLenList && info->numMsgs > 0) info->msgLenList[0] = first;
    }
    return 0;
}

}  // extern "C"
