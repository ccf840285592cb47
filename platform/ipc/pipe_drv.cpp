// Pipe devices: one message queue each, with the opens waiting in select queued per side.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/ipc/msg_q.h"

namespace {

// Implements pipes as devices whose reads and writes are receives and sends on one MsgQ. Blocking
// happens inside the queue, while opens waiting in select are kept in readers_ and writers_. After
// a successful read or write, wakeOne wakes the front context of the opposite side, and flush does
// so for writers. The device's lock_ guards both deques and the open count, not the messages.
// pipeDevCreate builds and registers a device, and pipeDevDelete finds it again by its exact name.
constexpr int kAccessMask = 3;
constexpr int kEbusy = 16;

class PipeDrvDeviceContext : public VxwDeviceContext {
public:
    PipeDrvDeviceContext(VxwDevice* dev, int openFlags) : VxwDeviceContext(dev), flags(openFlags) {}
    int flags;
    bool nonBlocking() const { return flags & O_NONBLOCK_FW; }
    bool canRead() const { return (flags & kAccessMask) != O_WRONLY_FW; }
    bool canWrite() const { return (flags & kAccessMask) != O_RDONLY_FW; }
};

class PipeDrvDevice : public VxwDevice {
public:
    PipeDrvDevice(const char* name, int numMessages, int bytesPerMessage)
        : VxwDevice(name), maxLength_(bytesPerMessage), maxMsgs_(numMessages) {
        void* mem = cacheDmaMalloc(sizeof(MsgQ));
        // A failed queue constructor shows up through ready(), which pipeDevCreate tests.
        if (mem) queue_ = new (mem) MsgQ(numMessages, bytesPerMessage);
    }
    ~PipeDrvDevice() override {
        if (!queue_) return;
        // Tasks blocked in read or write are inside the queue, so destroy has to see them out
        // before the memory is freed. A half-built queue has no users, so destroy returns without
        // waiting.
        queue_->destroy();
        queue_->~MsgQ();
        cacheDmaFree(queue_);
    }
    bool ready() const { return registered() && queue_ && queue_->ready(); }
    int openCount() {
        std::lock_guard<std::mutex> lk(lock_);
        return opens_;
    }

    VxwDeviceContext* open(const char*, int flags, int) override {
        auto* ctx = new (std::nothrow) PipeDrvDeviceContext(this, flags);
        if (ctx) {
            std::lock_guard<std::mutex> lk(lock_);
            ++opens_;
        }
        return ctx;
    }

    int close(VxwDeviceContext* c) override {
        {
            std::lock_guard<std::mutex> lk(lock_);
            // The deques hold bare pointers, so the context must leave both before it is deleted,
            // or a later wakeOne would use freed memory.
            std::erase(readers_, c);
            std::erase(writers_, c);
            --opens_;
        }
        delete c;
        return 0;
    }

    int read(VxwDeviceContext* c, char* buffer, int length) override {
        auto* ctx = static_cast<PipeDrvDeviceContext*>(c);
        if (!ctx->canRead()) {
            errno = PIPE_ERR_DIRECTION;
            return -1;
        }
        // A negative length becomes 0, as the conversion to unsigned would otherwise turn -1 into
        // a huge count. Even a read of length 0 takes a message off the queue.
        int n = queue_->Recv(buffer, unsigned(length < 0 ? 0 : length),
                             ctx->nonBlocking() ? NO_WAIT : WAIT_FOREVER);
        if (n < 0) return -1;
        // Another writer may have filled the freed slot already, in which case waking a selecting
        // writer would be pointless.
        if (queue_->numMsgs() < maxMsgs_) wakeOne(writers_, false);
        return n;
    }

    int write(VxwDeviceContext* c, const char* buffer, int length) override {
        auto* ctx = static_cast<PipeDrvDeviceContext*>(c);
        if (!ctx->canWrite()) {
            errno = PIPE_ERR_DIRECTION;
            return -1;
        }
        int n = queue_->Send(buffer, unsigned(length < 0 ? 0 : length),
                             ctx->nonBlocking() ? NO_WAIT : WAIT_FOREVER, MSG_PRI_NORMAL);
        if (n < 0) return -1;
        // Comes after the message is queued, so the woken reader can find it.
        wakeOne(readers_, true);
        return n;
    }

    int ioctl(VxwDeviceContext* c, int command, intptr_t argument) override {
        auto* ctx = static_cast<PipeDrvDeviceContext*>(c);
        switch (command) {
            // Reports the first message alone: with 5 and 7 bytes waiting the answer is 5, not 12.
            case FIONREAD: *reinterpret_cast<int*>(argument) = queue_->firstLength(); break;
            case FIOFLUSH: flush(); break;
            // Changes this open alone; read and write test the flag per call, so it takes effect
            // on the next one.
            case FIONBIO:
                if (argument) ctx->flags |= O_NONBLOCK_FW;
                else ctx->flags &= ~O_NONBLOCK_FW;
                break;
            case FIONMSGS: *reinterpret_cast<int*>(argument) = queue_->numMsgs(); break;
            case FIOGETNAME: strcpy(reinterpret_cast<char*>(argument), name()); break;
            case FIOSELECT: select(ctx, reinterpret_cast<SEL_WAKEUP_NODE*>(argument)); break;
            case FIOUNSELECT: unselect(ctx, reinterpret_cast<SEL_WAKEUP_NODE*>(argument)); break;
            default: break;
        }
        return 0;
    }

private:
    void flush() {
        char scratch[1];
        // A length of 0 discards the message without copying. Recv fails if another reader empties
        // the queue after the test, which ends the loop.
        while (queue_->numMsgs() > 0)
            if (queue_->Recv(scratch, 0, NO_WAIT) < 0) break;
        wakeOne(writers_, false);
    }

    // The check and the queueing are one step under the lock, and a waker takes the lock
    // after its data moved, so no wake-up falls between them.
    void select(PipeDrvDeviceContext* ctx, SEL_WAKEUP_NODE* node) {
        // The node is armed before the context can enter a deque, so a waker that finds it there
        // also finds its node.
        handleSelect(ctx, node);
        bool reader = selWakeupType(node) == SELREAD;
        bool now;
        {
            std::lock_guard<std::mutex> lk(lock_);
            // With maxMsgs_ 4, a writer is ready at 3 waiting messages and is queued at 4.
            now = reader ? queue_->numMsgs() > 0 : queue_->numMsgs() < maxMsgs_;
            auto& q = reader ? readers_ : writers_;
            if (!now) {
                // Removing it first keeps a context in the deque at most once; a repeated select
                // moves it to the back.
                std::erase(q, ctx);
                q.push_back(ctx);
            }
        }
        if (now) reader ? wakeupReader(ctx) : wakeupWriter(ctx);
    }

    void unselect(PipeDrvDeviceContext* ctx, SEL_WAKEUP_NODE* node) {
        handleUnselect(ctx, node);
        std::lock_guard<std::mutex> lk(lock_);
        std::erase(selWakeupType(node) == SELREAD ? readers_ : writers_, ctx);
    }

    void wakeOne(std::deque<VxwDeviceContext*>& q, bool reader) {
        VxwDeviceContext* ctx;
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (q.empty()) return;
            // Waiters are served first come, first served. The context leaves the deque here and
            // must select again to be queued. Locks nest as lock_, then the node lock inside the
            // wake-up method; the reverse order would risk deadlock.
            ctx = q.front();
            q.pop_front();
            // Woken while the lock is held, so that a close cannot free it in between.
            reader ? wakeupReader(ctx) : wakeupWriter(ctx);
        }
    }

    int maxLength_, maxMsgs_;
    MsgQ* queue_ = nullptr;
    std::mutex lock_;
    std::deque<VxwDeviceContext*> readers_, writers_;
    int opens_ = 0;
};

// The pipe device of exactly this name, or null.
PipeDrvDevice* findPipe(const char* name) {
    const char* rest = nullptr;
    DEV_HDR* h = iosDevFind(name, &rest);
    // A non-empty rest means the name goes on after the device's own, so it is not an exact match.
    if (!h || !rest || *rest) return nullptr;
    auto* entry = reinterpret_cast<VxwDeviceContext::Entry*>(h);
    VxwDeviceContext* dc = VxwDeviceContext::fromEntry(entry);
    // The cast yields null for a device that is not a pipe, so pipeDevDelete cannot delete one of
    // another kind.
    return dc ? dynamic_cast<PipeDrvDevice*>(dc->device) : nullptr;
}

}  // namespace

extern "C" {

// A name that exists already is refused: the new pipe would hide the old one.
int pipeDevCreate(const char* name, int numMessages, int bytesPerMessage) {
    const char* rest = nullptr;
    // A null name is refused with the same errno as an existing one.
    if (!name || (iosDevFind(name, &rest) && rest && !*rest)) {
        errno = 17;   // exists
        return -1;
    }
    auto* dev = new (std::nothrow) PipeDrvDevice(name, numMessages, bytesPerMessage);
    if (dev && dev->ready()) return 0;
    // Also covers a failed registration or queue; deleting null does nothing.
    delete dev;
    return -1;
}

// An open pipe is deleted only by force: its opens would point at nothing.
int pipeDevDelete(const char* name, int force) {
    PipeDrvDevice* dev = findPipe(name);
    if (!dev) return -1;
    if (!force && dev->openCount() > 0) {
        errno = kEbusy;
        return -1;
    }
    delete dev;
    return 0;
}

}  // extern "C"
