// Binary, mutex and counting semaphores.
//
// Each record keeps its state and a first-come queue of waiting tasks; a waiter sleeps on its
// own task's host word, and whoever hands it the semaphore (give, flush, delete) marks its
// queue entry and wakes it. So a give reaches exactly one waiter, a flush or delete exactly
// the waiters present at that moment, and a waiter that times out or is deleted leaves the
// queue without stealing a unit meant for another.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os/os_private.h"

// Keeps semaphores in records that change only under LibGuard, and lets semTake block on them. A
// take first tries the record; if that fails, it queues a SemWaiter from its own stack, drops the
// lock and sleeps on its task's waitSem. release, semFlush and semDestroy take entries off the
// queue, write the outcome into state and signal that word, so the woken task learns its result
// from state rather than from the wait's return code. Live records hang on pSemTbl under the same
// lock.
enum WaiterState { W_WAITING = 0, W_GRANTED, W_FLUSHED, W_DELETED };

struct SemWaiter {
    SemWaiter* next;
    WindTcb* tcb;
    // Written under the lock by whoever dequeues the entry; if it is still W_WAITING after the
    // wait, nobody did, and the sleeper must unlink itself.
    int state;
};

namespace {

SemRecord* pSemTbl = nullptr;   // all live semaphores, newest first
int semTotal = 0;

int tcbId(const WindTcb* t) { return static_cast<int>(reinterpret_cast<uintptr_t>(t)); }

void enqueue(SemRecord* s, SemWaiter* w) {
    w->next = nullptr;
    if (s->tail)
        s->tail->next = w;
    else
        s->head = w;
    s->tail = w;
}

SemWaiter* dequeueHead(SemRecord* s) {
    SemWaiter* w = s->head;
    if (!w) return nullptr;
    s->head = w->next;
    if (!s->head) s->tail = nullptr;
    return w;
}

// Removes an entry from wherever it stands. With A, B, C queued, taking out C finds prev at B and
// moves tail back to B; taking out a sole entry leaves head and tail null.
bool unlink(SemRecord* s, SemWaiter* w) {
    SemWaiter* prev = nullptr;
    for (SemWaiter* p = s->head; p; prev = p, p = p->next) {
        if (p != w) continue;
        (prev ? prev->next : s->head) = p->next;
        if (s->tail == p) s->tail = prev;
        return true;
    }
    return false;
}

// The caller holds the scheduler lock in all of the following.
void wake(SemWaiter* w, int state) {
    w->state = state;
    host_sem_signal(w->tcb->waitSem);   // one signal per queued wait, so never above 1
}

// Ends a loan made by inheritPriority. Without a loan it does nothing, so semDestroy can call it
// for any type of semaphore.
void restoreOwnerPriority(SemRecord* s) {
    if (!s->inheriting || !s->owner) return;
    s->owner->priority = s->ownerBasePriority;
    ezjTaskPrioritySet(s->owner->tid, s->ownerBasePriority);
    s->inheriting = false;
}

// Lower numbers are more urgent, so only a waiter with a smaller number raises the owner. An owner
// at 100 with waiters at 50 and then 20 runs at 50, then at 20. The loan ends in release or
// semDestroy, not when a waiter gives up.
void inheritPriority(SemRecord* s, WindTcb* waiter) {
    if (!(s->options & SEM_INVERSION_SAFE) || !s->owner || s->owner->external) return;
    if (waiter->priority >= s->owner->priority) return;
    // Saved on the first loan only; saved again at 50 in that example, it would leave the owner at
    // 50 after the give instead of 100.
    if (!s->inheriting) s->ownerBasePriority = s->owner->priority;
    s->inheriting = true;
    s->owner->priority = waiter->priority;
    ezjTaskPrioritySet(s->owner->tid, waiter->priority);
}

// Hands one unit to the first waiter, or banks it.
void release(SemRecord* s) {
    SemWaiter* w = dequeueHead(s);
    switch (s->type) {
    // A binary count is set, not added to: two gives with nobody waiting leave one unit, where a
    // counting semaphore would hold two.
    case SEM_TYPE_BINARY:
        if (w) wake(w, W_GRANTED); else s->count = 1;
        break;
    case SEM_TYPE_COUNTING:
        if (w) wake(w, W_GRANTED); else ++s->count;
        break;
    case SEM_TYPE_MUTEX:
        restoreOwnerPriority(s);
        // Ownership passes straight to the waiter at depth 1, so no other task can slip in before
        // it runs.
        s->owner = w ? w->tcb : nullptr;
        s->depth = w ? 1 : 0;
        if (w) wake(w, W_GRANTED);
        break;
    }
}

bool tryAcquire(SemRecord* s, WindTcb* self) {
    switch (s->type) {
    case SEM_TYPE_BINARY:
        if (s->count == 0) return false;
        s->count = 0;
        return true;
    case SEM_TYPE_COUNTING:
        if (s->count <= 0) return false;
        --s->count;
        return true;
    case SEM_TYPE_MUTEX:
        // A mutex goes by owner and depth, not by count. Its owner may take it again: two takes
        // give depth 2 and need two gives.
        if (s->owner == self) {
            ++s->depth;
            return true;
        }
        if (s->owner) return false;
        s->owner = self;
        s->depth = 1;
        return true;
    }
    return false;
}

// Counts the caller out of the takers. Waiters ended by semDestroy are counted out there and must
// not come here, since the record may already be freed.
void leave(SemRecord* s, WindTcb* self) {
    if (--s->takers <= 0) {
        s->takers = 0;
        s->highestPriority = 0;
    }
    if (self->pendingSem == s) self->pendingSem = nullptr;
}

// Undoes a wait that ends without its normal return: the task was deleted inside it.
struct TakeGuard {
    SemRecord* sem;
    SemWaiter* waiter;
    bool done = false;
    ~TakeGuard() {
        if (done) return;
        LibGuard g;
        if (waiter->state == W_WAITING)
            unlink(sem, waiter);
        else if (waiter->state == W_GRANTED)
            release(sem);   // pass on what was handed to the dying task
        // After W_DELETED the record may be freed, so it is not touched.
        if (waiter->state != W_DELETED) leave(sem, waiter->tcb);
    }
};

// Fills a record, from the heap or supplied by the caller, and puts it on the list. The memset
// wipes next and both queue ends, so the record must not be on the list or have waiters.
int initRecord(SemRecord* s, int options, int type, int count, int32_t hostInitial, bool heap,
               const char* who) {
    memset(s, 0, sizeof *s);
    s->host = ezjSemCreate(hostInitial);
    if (!s->host) {
        kkprintf("%s: ezjSemCreate() returned 0. Out of semaphores\n", who);
        kkprintf("\nAddress of semVslTableShow: %p", reinterpret_cast<void*>(&semVslTableShow));
        kkprintf("\nAddress of iosFdShow :%p", static_cast<void*>(nullptr));
        errno = OS_ERR_FAILED;
        return ERROR;
    }
    s->options = options;
    s->type = type;
    s->count = count;
    s->heap = heap;
    // The magic and the link are set in one locked step, after the other fields, so semValid does
    // not accept a half-filled record.
    LibGuard g;
    s->magic = kSemMagic;
    s->next = pSemTbl;
    pSemTbl = s;
    ++semTotal;
    return OK;
}

SEM_ID create(int options, int type, int count, int32_t hostInitial, const char* who) {
    auto* s = static_cast<SemRecord*>(cacheDmaMalloc(sizeof(SemRecord)));
    if (!s) {
        errno = OS_ERR_FAILED;
        return nullptr;
    }
    if (initRecord(s, options, type, count, hostInitial, true, who) != OK) {
        cacheDmaFree(s);
        return nullptr;
    }
    return s;
}

int failWith(int code) {
    errno = code;
    return ERROR;
}

}  // namespace

bool semValid(SemRecord* s) { return s && s->magic == kSemMagic; }

// p points at the link leading to the current record, so the head needs no special case. A record
// that is not on the list leaves semTotal alone. The caller holds the lock.
void semRemoveFromList(SemRecord* s) {
    for (SemRecord** p = &pSemTbl; *p; p = &(*p)->next) {
        if (*p != s) continue;
        *p = s->next;
        --semTotal;
        return;
    }
}

// Gives up all task lock levels for the wait and takes the same number back, since a task sleeping
// with the scheduler locked could keep its waker from running.
int waitWord(EzjSem* word, int ticks) {
    int levels = taskReleaseLock();
    int rc = ezjSemTake(word, ezjTicks(ticks));
    taskRelock(levels);
    return rc;
}

extern "C" {

int semVslLibInit(void) { return OK; }

SEM_ID semBCreate(int options, int initialState) {
    return create(options, SEM_TYPE_BINARY, initialState ? 1 : 0, initialState ? 1 : 0, "semBInit");
}

SEM_ID semMCreate(int options) {
    return create(options, SEM_TYPE_MUTEX, 1, EZJ_SEM_UNLOCKED_MUTEX, "semMInit");
}

SEM_ID semCCreate(int options, int initialCount) {
    if (initialCount < 0) {
        errno = OS_ERR_FAILED;
        return nullptr;
    }
    return create(options, SEM_TYPE_COUNTING, initialCount, 0, "semCInit");
}

int semBInit(SEM_ID s, int options, int initialState) {
    if (!s) return failWith(OS_ERR_FAILED);
    return initRecord(s, options, SEM_TYPE_BINARY, initialState ? 1 : 0, initialState ? 1 : 0,
                      false, "semBInit");
}

int semMInit(SEM_ID s, int options) {
    if (!s) return failWith(OS_ERR_FAILED);
    return initRecord(s, options, SEM_TYPE_MUTEX, 1, EZJ_SEM_UNLOCKED_MUTEX, false, "semMInit");
}

int semCInit(SEM_ID s, int options, int initialCount) {
    if (!s || initialCount < 0) return failWith(OS_ERR_FAILED);
    return initRecord(s, options, SEM_TYPE_COUNTING, initialCount, 0, false, "semCInit");
}

// Blocks until a give, flush, delete or time-out. A flush returns OK without a unit being taken,
// so where flushes are used OK does not prove that the caller got one.
int semTake(SEM_ID s, int ticks) {
    WindTcb* self = tcbSelf();
    if (!s) {
        kkprintf("semTake: ERROR (vslSemPtr = NULL). taskIdSelf(0x%x), tcb->tid(%d), tidself(%d)\n",
                 static_cast<unsigned>(tcbId(self)), self->tid, host_task_self());
        return failWith(OS_ERR_FAILED);
    }
    SemWaiter waiter{nullptr, self, W_WAITING};
    bool safeAfter = false;
    int badType = 0;
    bool queued = false;
    {
        LibGuard g;
        if (!semValid(s)) return failWith(OS_ERR_FAILED);
        if (s->type < SEM_TYPE_BINARY || s->type > SEM_TYPE_COUNTING) {
            badType = s->type;
        } else if (tryAcquire(s, self)) {
            // Delete safety comes with the first level only, matching semGive, which drops it at
            // the last. taskSafe is called after the lock is released because it may itself wait
            // in semTake.
            safeAfter = s->type == SEM_TYPE_MUTEX && s->depth == 1 && (s->options & SEM_DELETE_SAFE);
        } else {
            if (ticks == NO_WAIT) return failWith(OS_ERR_TIMEOUT);
            enqueue(s, &waiter);
            ++s->takers;
            if (self->priority > s->highestPriority) s->highestPriority = self->priority;
            self->pendingSem = s;
            if (s->type == SEM_TYPE_MUTEX) inheritPriority(s, self);
            queued = true;
        }
    }
    if (badType) {
        kkprintf("semTake: ERROR ( Unknown sem type(0x%x) )\n", static_cast<unsigned>(badType));
        return failWith(OS_ERR_FAILED);
    }
    if (!queued) {
        if (safeAfter) taskSafe();
        return OK;
    }
    TakeGuard guard{s, &waiter};
    int rc = waitWord(self->waitSem, ticks);
    int state;
    {
        LibGuard g;
        guard.done = true;
        state = waiter.state;
        // Decided under the lock: if a give dequeued the entry just as the wait timed out, that
        // counts as a grant and the task returns OK.
        if (state == W_WAITING) {
            unlink(s, &waiter);
        } else if (rc != 0) {
            // Uses up that late signal, which would otherwise end this task's next wait at once.
            ezjSemTake(self->waitSem, 0);   // the wake-up landed after the time-out
        }
        if (state != W_DELETED) {
            leave(s, self);
            safeAfter = state == W_GRANTED && s->type == SEM_TYPE_MUTEX && (s->options & SEM_DELETE_SAFE);
        } else if (self->pendingSem == s) {
            self->pendingSem = nullptr;
        }
    }
    switch (state) {
    case W_GRANTED:
        if (safeAfter) taskSafe();
        return OK;
    case W_FLUSHED:
        return OK;
    case W_DELETED:
        return failWith(OS_ERR_SEM_DELETED);
    default:
        if (rc == EZJ_SEM_TIMEOUT) return failWith(OS_ERR_TIMEOUT);
        kkprintf("semTake: ERROR ( taskId(0x%x), taskIdSelf(0x%x), tcb->tid(%d), tidself(%d), "
                 "vslSemPtr(0x%p), result(%d))\n",
                 static_cast<unsigned>(tcbId(self)), static_cast<unsigned>(tcbId(self)), self->tid,
                 host_task_self(), static_cast<void*>(s), rc);
        return failWith(OS_ERR_FAILED);
    }
}

// Hands over or banks one unit. Only its owner can give a mutex, and only the give that brings
// depth to 0 releases it: after two takes the first give leaves depth 1 and returns OK.
int semGive(SEM_ID s) {
    // Interrupt routines give binary and counting semaphores: only a mutex asks who gives.
    WindTcb* self = s && s->type == SEM_TYPE_MUTEX ? tcbSelf() : nullptr;
    if (!s) {
        self = tcbSelf();
        kkprintf("*** semGive - vslSemPtr = NULL. taskIdSelf(0x%x), tcb->tid(%d), tidself(%d)\n",
                 static_cast<unsigned>(tcbId(self)), self->tid, host_task_self());
        return failWith(OS_ERR_FAILED);
    }
    bool unsafeAfter = false;
    bool refused = false;
    {
        LibGuard g;
        if (!semValid(s)) return failWith(OS_ERR_FAILED);
        switch (s->type) {
        case SEM_TYPE_BINARY:
            s->owner = nullptr;
            [[fallthrough]];
        case SEM_TYPE_COUNTING:
            release(s);
            break;
        case SEM_TYPE_MUTEX:
            if (s->owner != self) {
                refused = true;
                break;
            }
            if (--s->depth > 0) break;
            unsafeAfter = (s->options & SEM_DELETE_SAFE) != 0;
            release(s);
            break;
        default:
            refused = true;
        }
    }
    if (refused) {
        if (!self) self = tcbSelf();
        kkprintf("semGive: ERROR ( taskIdSelf(0x%x), tcb->tid(%d), tidself(%d), vslSemPtr(0x%p), "
                 "result(%d))\n",
                 static_cast<unsigned>(tcbId(self)), self->tid, host_task_self(),
                 static_cast<void*>(s), ERROR);
        return failWith(OS_ERR_FAILED);
    }
    if (unsafeAfter) taskUnsafe();
    return OK;
}

// Wakes the queued tasks and leaves count alone, so a later take still blocks if no unit is
// banked. A mutex is refused, since its waiters would return OK without owning it.
int semFlush(SEM_ID s) {
    LibGuard g;
    if (!semValid(s) || s->type == SEM_TYPE_MUTEX) return failWith(OS_ERR_FAILED);
    while (SemWaiter* w = dequeueHead(s)) wake(w, W_FLUSHED);
    s->highestPriority = 0;
    return OK;
}

// In one locked step the record is marked dead, a priority loan is returned and the waiters are
// released. semTerminate keeps the memory; semDelete frees it if it came from the heap.
int semDestroy(SEM_ID s, int freeRecord) {
    {
        LibGuard g;
        if (!semValid(s)) return failWith(OS_ERR_FAILED);
        s->magic = kDeadMagic;
        semRemoveFromList(s);
        restoreOwnerPriority(s);
        while (SemWaiter* w = dequeueHead(s)) {
            if (w->tcb->pendingSem == s) w->tcb->pendingSem = nullptr;   // taskSemInvalidate
            // Counted out here, because a waiter that sees W_DELETED skips leave.
            --s->takers;
            wake(w, W_DELETED);
        }
    }
    // Released takers read only their own queue entries from here on, so the record can go.
    if (s->host) ezjSemDestroy(s->host);
    s->host = nullptr;
    if (freeRecord && s->heap) cacheDmaFree(s);
    return OK;
}

int semDelete(SEM_ID s) { return semDestroy(s, 1); }
int semTerminate(SEM_ID s) { return semDestroy(s, 0); }

int semMGiveForce(SEM_ID) {
    kkprintf("semMGiveForce: Not yet implemented for zjilib\n");
    return failWith(OS_ERR_FAILED);
}

volatile int32_t* semGetNative(SEM_ID s) { return semValid(s) ? s->host : nullptr; }

int semVslTableShow(void) {
    // Copied out first: printing waits on the console and must not hold the lock.
    struct Line {
        const void* sem;
        unsigned host;
        int type;
        char owner[TASK_NAME_MAX + 1];
        int depth;
    };
    constexpr int kMaxLines = 256;
    Line lines[kMaxLines];
    int n = 0, total = 0;
    {
        LibGuard g;
        for (SemRecord* s = pSemTbl; s; s = s->next, ++total) {
            // Records past the limit are still counted: with 300 semaphores the listing has 256
            // lines and the total reads 300.
            if (n == kMaxLines) continue;
            Line& l = lines[n++];
            l.sem = s;
            l.host = static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->host));
            l.type = s->type;
            snprintf(l.owner, sizeof l.owner, "%s", s->owner ? s->owner->name : "Nobody");
            l.depth = s->depth;
        }
    }
    for (int k = 0; k < n; ++k) {
        const Line& l = lines[k];
        const char* type = l.type == SEM_TYPE_BINARY ? "Binary"
                           : l.type == SEM_TYPE_MUTEX ? "Mutex"
                           : l.type == SEM_TYPE_COUNTING ? "Counting" : "Bad Type";
        kkprintf("Sem: %p ezjSem 0x%x type %s owner %s mutex count %d\n", l.sem, l.host, type,
                 l.owner, l.depth);
    }
    kkprintf("Total: %d\n", total);
    return OK;
}

int semCount(void) {
    LibGuard g;
    return semTotal;
}

// Waits on a bare host word that has no record here, so there is no queue entry, owner or depth to
// keep.
int externalSemTake(volatile int32_t* sem, int ticks) {
    if (!sem) return failWith(OS_ERR_FAILED);
    int rc = waitWord(sem, ticks);
    if (rc == 0) return OK;
    return failWith(rc == EZJ_SEM_TIMEOUT ? OS_ERR_TIMEOUT : OS_ERR_FAILED);
}

int externalSemGive(volatile int32_t* sem) { return ezjSemGive(sem) == 0 ? OK : ERROR; }

int externalSemGiveForce(volatile int32_t* sem) {
    return sem && host_sem_signal(sem) == 0 ? OK : ERROR;
}

}  // extern "C"
