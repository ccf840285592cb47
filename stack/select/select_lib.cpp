// Wake-up targets and wake-up lists of the select library.
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "stack/fd/fd.h"
#include "stack/select/select_private.h"

namespace sel {
namespace {

constexpr uint32_t kWaiterBase = 0x10000;   // targets from here on name task waiters
constexpr int kMaxWaiters = 512;

struct FdSlot {
    bool open = false;
    uint32_t generation = 0;
    int readers = 0;    // tasks with a read select armed on the descriptor
    bool signalled = false;   // the eventfd was made readable and not drained since
};

struct Waiter {
    bool inUse = false;
    int efd = -1;
    uint32_t generation = 0;
    std::bitset<vx::kFdSetSize> writable;
};

std::mutex g_lock;
FdSlot g_fds[vx::kFdSetSize];
Waiter g_waiters[kMaxWaiters];

// The waiter of this thread, given back when the thread ends (also when it is deleted).
struct WaiterHold {
    int index = -1;
    ~WaiterHold() {
        if (index < 0) return;
        std::lock_guard<std::mutex> lk(g_lock);
        Waiter& w = g_waiters[index];
        fdio::nativeClose(w.efd);
        w.efd = -1;
        w.inUse = false;
        ++w.generation;
    }
};
thread_local WaiterHold t_waiter;

int acquireWaiter() {
    int efd = fdio::eventOpen();
    if (efd < 0) return -1;
    std::lock_guard<std::mutex> lk(g_lock);
    for (int i = 0; i < kMaxWaiters; ++i) {
        if (g_waiters[i].inUse) continue;
        g_waiters[i].inUse = true;
        g_waiters[i].efd = efd;
        return i;
    }
    fdio::nativeClose(efd);
    errno = 12;   // no room
    return -1;
}

}  // namespace

void signalOpen(int fd) {
    if (fd < 0 || fd >= vx::kFdSetSize) return;
    std::lock_guard<std::mutex> lk(g_lock);
    g_fds[fd].open = true;
    g_fds[fd].readers = 0;
    g_fds[fd].signalled = false;
    ++g_fds[fd].generation;
}

void signalClose(int fd) {
    if (fd < 0 || fd >= vx::kFdSetSize) return;
    std::lock_guard<std::mutex> lk(g_lock);
    g_fds[fd].open = false;
    ++g_fds[fd].generation;
}

bool readNode(int fd, SEL_WAKEUP_NODE* node, bool drain) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (fd < 0 || fd >= vx::kFdSetSize || !g_fds[fd].open) return false;
    if (drain && g_fds[fd].signalled) {
        fdio::eventDrain(fd);
        g_fds[fd].signalled = false;
    }
    *node = SEL_WAKEUP_NODE{nullptr, nullptr, uint32_t(fd), g_fds[fd].generation, fd, SELREAD};
    return true;
}

void armRead(int fd) {
    std::lock_guard<std::mutex> lk(g_lock);
    ++g_fds[fd].readers;
}

bool disarmRead(int fd, uint32_t generation) {
    std::lock_guard<std::mutex> lk(g_lock);
    FdSlot& s = g_fds[fd];
    if (!s.open || s.generation != generation) return false;
    return --s.readers <= 0;
}

bool sameOpen(int fd, uint32_t generation) {
    std::lock_guard<std::mutex> lk(g_lock);
    return fd >= 0 && fd < vx::kFdSetSize && g_fds[fd].open && g_fds[fd].generation == generation;
}

bool waiterBegin(WaiterView* out) {
    if (t_waiter.index < 0) t_waiter.index = acquireWaiter();
    if (t_waiter.index < 0) return false;
    std::lock_guard<std::mutex> lk(g_lock);
    Waiter& w = g_waiters[t_waiter.index];
    ++w.generation;
    w.writable.reset();
    fdio::eventDrain(w.efd);
    *out = WaiterView{w.efd, kWaiterBase + uint32_t(t_waiter.index), w.generation};
    return true;
}

bool waiterWritable(const WaiterView& view, int fd) {
    std::lock_guard<std::mutex> lk(g_lock);
    const Waiter& w = g_waiters[view.target - kWaiterBase];
    return w.generation == view.generation && w.writable.test(size_t(fd));
}

}  // namespace sel

using namespace sel;

extern "C" {

// The tables are static and a deleted task gives its waiter back as its thread ends, so
// neither call has anything left to set up.
int selectInit(int) { return 0; }
int selTaskDeleteHookAdd(void) { return 0; }

void selWakeup(SEL_WAKEUP_NODE* node) {
    if (!node) return;
    std::lock_guard<std::mutex> lk(g_lock);
    if (node->target < kWaiterBase) {
        if (node->target >= uint32_t(vx::kFdSetSize)) return;
        FdSlot& s = g_fds[node->target];
        if (s.open && s.generation == node->generation && !s.signalled) {
            fdio::eventSignal(int(node->target));
            s.signalled = true;
        }
        return;
    }
    uint32_t i = node->target - kWaiterBase;
    if (i >= uint32_t(kMaxWaiters)) return;
    Waiter& w = g_waiters[i];
    if (!w.inUse || w.generation != node->generation) return;
    if (node->fd >= 0 && node->fd < vx::kFdSetSize) w.writable.set(size_t(node->fd));
    fdio::eventSignal(w.efd);
}

SELECT_TYPE selWakeupType(SEL_WAKEUP_NODE* node) { return SELECT_TYPE(node->type); }

void selWakeupListInit(SEL_WAKEUP_LIST* list) {
    list->head = nullptr;
    list->count = 0;
    list->lock = new std::mutex;
}

void selWakeupListTerm(SEL_WAKEUP_LIST* list) {
    if (!list->lock) return;
    {
        std::lock_guard<std::mutex> lk(*static_cast<std::mutex*>(list->lock));
        while (SEL_WAKEUP_NODE* n = list->head) {
            list->head = n->next;
            free(n);
        }
        list->count = 0;
    }
    delete static_cast<std::mutex*>(list->lock);
    list->lock = nullptr;
}

int selWakeupListLen(SEL_WAKEUP_LIST* list) {
    std::lock_guard<std::mutex> lk(*static_cast<std::mutex*>(list->lock));
    return list->count;
}

int selNodeAdd(SEL_WAKEUP_LIST* list, SEL_WAKEUP_NODE* node) {
    auto* copy = static_cast<SEL_WAKEUP_NODE*>(malloc(sizeof(SEL_WAKEUP_NODE)));
    if (!copy) return -1;
    *copy = *node;
    std::lock_guard<std::mutex> lk(*static_cast<std::mutex*>(list->lock));
    copy->prev = nullptr;
    copy->next = list->head;
    if (list->head) list->head->prev = copy;
    list->head = copy;
    ++list->count;
    return 0;
}

int selNodeDelete(SEL_WAKEUP_LIST* list, SEL_WAKEUP_NODE* node) {
    std::lock_guard<std::mutex> lk(*static_cast<std::mutex*>(list->lock));
    for (SEL_WAKEUP_NODE* n = list->head; n; n = n->next) {
        if (n->fd != node->fd || n->type != node->type || n->target != node->target) continue;
        if (n->prev) n->prev->next = n->next;
        else list->head = n->next;
        if (n->next) n->next->prev = n->prev;
        --list->count;
        free(n);
        return 0;
    }
    return -1;
}

void selWakeupAll(SEL_WAKEUP_LIST* list, SELECT_TYPE type) {
    std::lock_guard<std::mutex> lk(*static_cast<std::mutex*>(list->lock));
    for (SEL_WAKEUP_NODE* n = list->head; n; n = n->next)
        if (n->type == type) selWakeup(n);
}

}  // extern "C"
