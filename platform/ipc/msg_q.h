// The message queue behind msgQ* and the pipes. Private to platform/ipc.
#pragma once

#include <mutex>

#include "platform/ipc/ipc.h"
#include "platform/os/os.h"

struct MsgQEntry {
    MsgQEntry* next = nullptr;
    int priority = -1;
    char* buffer = nullptr;
    int capacity = 0;
    int length = 0;
};

// A singly linked FIFO of slots that can also take a slot at its head.
struct MsgQList {
    MsgQEntry* head = nullptr;
    MsgQEntry* tail = nullptr;
    int count = 0;
    void pushBack(MsgQEntry* e);
    void pushFront(MsgQEntry* e);
    MsgQEntry* popFront();
};

class MsgQ {
public:
    MsgQ(int maxMsgs, int maxLength);
    virtual ~MsgQ();
    bool ready() const { return sendSem_ && recvSem_ && slots_; }

    int Send(const char* buffer, unsigned length, int ticks, int priority);
    int Recv(char* buffer, unsigned length, int ticks);
    // Marks the queue invalid, lets every task inside leave, and waits for the last one.
    void destroy();

    int numMsgs();
    int firstLength();   // 0 when empty
    int maxMsgs() const { return maxMsgs_; }
    int maxLength() const { return maxLength_; }
    bool valid();

private:
    struct User;
    bool enter();
    void leave();
    // Waits for a wake-up of sem; false (errno set) on failure, time-out or destruction.
    bool await(SEM_ID sem, int* ticks);

    int magic_ = MSG_Q_MAGIC;
    int users_ = 0;
    int maxMsgs_, maxLength_;
    std::mutex lock_;
    MsgQList free_, messages_;
    MsgQEntry* slots_ = nullptr;
    char* storage_ = nullptr;
    // Binary semaphores as wake-up hints (every waiter looks again after a wake-up, and a
    // waker passes a wake-up on while work remains), so no count grows without bound.
    SEM_ID sendSem_ = nullptr;
    SEM_ID recvSem_ = nullptr;
    SEM_ID lastUserSem_ = nullptr;
};
