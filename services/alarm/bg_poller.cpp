// The background poller: one task that calls the registered poll functions about twice a
// second until the shutdown request.
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "services/alarm/alarm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "config/keys/shutdown_keys.h"

namespace {

// A single task makes passes over the registered polls: it takes back deleted records, looks for
// the shutdown request, then calls each active poll in list order and sleeps. Records move between
// a free and an active list under the interrupt lock, but the poll functions run without it. A
// delete only lowers the use count and raises a flag; the task unlinks the record at the start of
// a later pass, so its walk keeps its place. bgPollInit must come before any create, because it
// links the empty lists that the others walk.
constexpr int kPollerPriority = 60;
constexpr int kPollerStack = 1524;
constexpr int kRecordsPerBlock = 8;

// Use counts: 0 free, 1 deleted, 2 active, 3 while it runs.
enum : int { kFree = 0, kDeleted = 1, kActive = 2, kRunning = 3 };

struct PollRecord {
    PollRecord* next;
    PollRecord* prev;
    // A run adds one for its length and a delete takes one off. A poll deleted while it runs goes
    // from 3 to 2, then to 1 when its function returns, and is reclaimed only at 1.
    std::atomic<int> useCount;
    std::atomic<bool> deleted;   // a second delete of the same poll finds nothing
    BgPollFunc function;
    intptr_t args[4];
};

// A circular list with its count; the head is a sentinel.
struct PollList {
    PollRecord head;
    int count;
    void clear() {
        head.next = head.prev = &head;
        count = 0;
    }
    bool empty() const { return head.next == &head; }
    void append(PollRecord* r) {
        r->prev = head.prev;
        r->next = &head;
        head.prev->next = r;
        head.prev = r;
        ++count;
    }
    PollRecord* removeFirst() {
        if (empty()) return nullptr;
        PollRecord* r = head.next;
        unlink(r);
        return r;
    }
    void unlink(PollRecord* r) {
        r->prev->next = r->next;
        r->next->prev = r->prev;
        --count;
    }
};

// Both lists move under intLock; records are never freed, so a pointer read under the lock
// stays good after it is released.
PollList freePollers;
PollList activePollers;
int bgPollTaskID = 0;
std::atomic<int> bgPollNumPolls{0};
std::atomic<bool> bgPollZombies{false};
std::atomic<bool> bgPollShutdown{false};
std::atomic<uint32_t> bgPollHasOccurred{0};
std::atomic<bool> g_ended{false};
// Stays -1 until bgPollNmOpen succeeds; until then the poller sees no request and keeps polling.
std::atomic<int> nm{-1};

class IntLock {
public:
    IntLock() : level_(intLock()) {}
    ~IntLock() { intUnlock(level_); }
    IntLock(const IntLock&) = delete;
    IntLock& operator=(const IntLock&) = delete;

private:
    uint32_t level_;
};

void reclaimZombies() {
    IntLock lock;
    // The flag is cleared under the lock that deletes also take, so a delete after this walk
    // raises it again for the next pass.
    if (activePollers.empty() || !bgPollZombies.exchange(false)) return;
    for (PollRecord* r = activePollers.head.next; r != &activePollers.head;) {
        // Appending to the free list overwrites r->next, so the next active record has to be read
        // first.
        PollRecord* next = r->next;
        if (r->useCount.load() == kDeleted) {
            activePollers.unlink(r);
            r->useCount = kFree;
            r->deleted = false;
            freePollers.append(r);
            --bgPollNumPolls;
        }
        r = next;
    }
}

bool isShuttingDown() {
    if (bgPollShutdown.load()) return true;
    int fd = nm.load();
    if (fd < 0) return false;
    vx::fd_set readable;
    vx::fdZero(&readable);
    vx::fdSet(fd, &readable);
    // A zero timeout makes select a mere check, so the polls are not held up while no record
    // waits.
    vx::timeval now{0, 0};
    if (vx::select(fd + 1, &readable, nullptr, nullptr, &now) <= 0) return false;
    tNotification record{};
    // At most one record is consumed per pass. One with another value is dropped, while value 1 is
    // remembered until the next bgPollInit.
    if (vx::read(fd, &record, sizeof record) == int(sizeof record) && record.value == 1)
        bgPollShutdown = true;
    return bgPollShutdown.load();
}

// Holds the lock for one step only, so a poll function may itself create or delete polls. The
// record just run is still linked even if it was deleted meanwhile, since only the poller's own
// reclaim unlinks active records.
PollRecord* nextRecord(PollRecord* r) {
    IntLock lock;
    PollRecord* next = r->next;
    return next == &activePollers.head ? nullptr : next;
}

void bgPoll() {
    // Asked once, before the first call, so the pass that reads the request runs no polls.
    bool shutdown = isShuttingDown();
    PollRecord* r = nextRecord(&activePollers.head);
    for (; r && !shutdown; r = nextRecord(r)) {
        // Only a record that was active reaches "running"; a deleted one is skipped even
        // before it is reclaimed.
        if (r->useCount.fetch_add(1) + 1 == kRunning)
            r->function(r->args[0], r->args[1], r->args[2], r->args[3]);
        // Undoes the add whether or not the function was called: a deleted record goes from 1 to 2
        // and back to 1.
        r->useCount.fetch_sub(1);
    }
}

int bgPoller(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
             intptr_t, intptr_t) {
    taskSafe();
    taskDelay(0);
    // Half a second at any tick rate.
    int pause = sysClkRateGet() / 2;
    for (;;) {
        reclaimZombies();
        bgPoll();
        if (bgPollShutdown.load()) break;
        ++bgPollHasOccurred;
        // At 60 ticks a second the pause is 30 ticks; at 1 the division gives 0 and one tick is
        // used. The pause starts after the polls return, so slow polls stretch the period.
        taskDelay(pause > 0 ? pause : 1);
    }
    // Counted before g_ended is set, so a caller that sees the poller ended also finds the
    // acknowledgement.
    dmIncrement(SHUTDOWN_KEY_SERVICES_ACK, 1, 0);
    g_ended = true;
    taskUnsafe();
    return 0;
}

}  // namespace

extern "C" {

int bgPollInit(void) {
    {
        IntLock lock;
        freePollers.clear();
        activePollers.clear();
    }
    bgPollNumPolls = 0;
    bgPollZombies = false;
    bgPollShutdown = false;
    bgPollHasOccurred = 0;
    g_ended = false;
    bgPollTaskID = taskSpawn("tbgPoller", kPollerPriority, 0, kPollerStack, bgPoller, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0);
    return bgPollTaskID == ERROR ? ERROR : OK;
}

int bgPollNmOpen(void) {
    if (nm.load() >= 0) return OK;
    int fd = vx::open("/dev/nm", O_RDWR_FW, 0);
    if (fd < 0) return ERROR;
    // The filter is set before the descriptor is published in nm, so the poller does not read from
    // an unsubscribed one.
    if (vx::ioctl(fd, NM_IOCTL_ADD_FILTER, intptr_t(SHUTDOWN_KEY_SERVICES)) != 0) {
        vx::close(fd);
        return ERROR;
    }
    int none = -1;
    if (!nm.compare_exchange_strong(none, fd)) vx::close(fd);   // opened by another task
    return OK;
}

int bgPollCreatePoll(BgPollFunc function, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4) {
    if (!function) return ERROR;
    // The block is allocated outside the interrupt lock and added under it.
    for (;;) {
        {
            IntLock lock;
            if (PollRecord* r = freePollers.removeFirst()) {
                r->function = function;
                r->args[0] = a1;
                r->args[1] = a2;
                r->args[2] = a3;
                r->args[3] = a4;
                r->deleted = false;
                r->useCount = kActive;
                activePollers.append(r);
                ++bgPollNumPolls;
                return OK;
            }
        }
        // The new records go to the shared free list and the loop tries again, since another task
        // may take all eight once the lock is released.
        auto* block = static_cast<PollRecord*>(calloc(kRecordsPerBlock, sizeof(PollRecord)));
        if (!block) return ERROR;
        IntLock lock;
        for (int i = 0; i < kRecordsPerBlock; ++i) freePollers.append(&block[i]);
    }
}

// Equal registrations make separate records, and a call deletes one of them. It does not wait for
// a call in progress, so whatever the arguments point to must outlive that call.
int bgPollDeletePoll(BgPollFunc function, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4) {
    IntLock lock;
    for (PollRecord* r = activePollers.head.next; r != &activePollers.head; r = r->next) {
        if (r->function != function || r->args[0] != a1 || r->args[1] != a2 ||
            r->args[2] != a3 || r->args[3] != a4 || r->useCount.load() < kActive)
            continue;
        // A deleted poll still inside its function has count 2 and passes the test above. The flag
        // keeps its count from being lowered twice and lets the search go on to an equal poll.
        if (r->deleted.exchange(true)) continue;
        r->useCount.fetch_sub(1);
        bgPollZombies = true;
        return OK;
    }
    errno = -1;
    return ERROR;
}

uint32_t bgPollPasses(void) { return bgPollHasOccurred.load(); }

int bgPollEnded(void) { return g_ended.load() ? 1 : 0; }

}  // extern "C"
