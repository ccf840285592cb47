// The task table: one control block per host task id, and the records of host threads that
// call the library without having been spawned by it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/os/os_private.h"

namespace {

// Keeps a record for each known host thread and turns the integer ids given to callers back into
// records. Such an id is the record's address cast to int, while the table slot is the host's own
// id, so a lookup trusts an address only if its slot points back to it. A thread finds its own
// record through a thread-local pointer, and an unknown thread gets one made on its first call.
// Slots are read and changed under LibGuard; the lock offered to other libraries is separate.
WindTcb* pTaskTable[TASK_TABLE_SIZE];
std::atomic<bool> isTaskTableInitialized{false};
// Serves the callers that ask before the table exists; never entered in it.
WindTcb EarlyExternalTcb;

// The table lock that other libraries may hold across several calls: recursive for its owner.
EzjSem* taskTableSem = nullptr;
// Host id of the holder, 0 when free. A thread can find its own id here only if it stored it, so
// the recursion test needs no lock and only the holder touches the count.
std::atomic<int> semOwnerTid{0};
int semOwnerCount = 0;

thread_local WindTcb* t_self = nullptr;

constexpr const char* kExternalName = "nonZJILibTask";

bool plausible(const WindTcb* p) {
    // The range test comes first, because reading the magic of a made-up id could touch unmapped
    // memory.
    return p && ezjInModuleHeap(p, sizeof(WindTcb)) && p->magic == kTcbMagic;
}

WindTcb* adoptCaller() {
    WindTcb* tcb = tcbNew(kExternalName);
    if (!tcb) return &EarlyExternalTcb;
    tcb->external = true;
    tcb->tid = host_task_self();
    tcb->errnoPtr = &errno;
    tcb->safeSem = semMCreate(0);
    // Host threads run at levels of their own, outside the priority map.
    int priority = 0;
    int level = host_task_get_level(tcb->tid);
    // Smaller priority numbers map to higher levels, so 255 gives the lower bound and 0 the upper
    // one. A level outside them leaves the priority at 0.
    bool mapped = level >= mapBrantlePriority(255) && level <= mapBrantlePriority(0);
    tcb->priority = mapped && ezjTaskPriorityGet(tcb->tid, &priority) == 0 ? priority : 0;
    if (!tableEnter(tcb)) {
        tcbRelease(tcb);
        return &EarlyExternalTcb;
    }
    t_self = tcb;
    return tcb;
}

}  // namespace

int globalStdFd[3] = {STD_IN, STD_OUT, STD_ERR};

std::recursive_mutex& libLock() {
    static auto* lock = new std::recursive_mutex;   // never destroyed: tasks outlive exit
    return *lock;
}

bool taskTableReady() { return isTaskTableInitialized.load(std::memory_order_acquire); }

int taskTableInit() {
    if (taskTableReady()) return OK;
    taskTableSem = ezjSemCreate(1);
    if (!taskTableSem) return ERROR;
    memcpy(EarlyExternalTcb.name, kExternalName, strlen(kExternalName) + 1);
    EarlyExternalTcb.magic = kTcbMagic;
    EarlyExternalTcb.external = true;
    memcpy(EarlyExternalTcb.stdFd, globalStdFd, sizeof globalStdFd);
    kkprintf("taskTableInit: pTaskTable(0x%p)\n", static_cast<void*>(pTaskTable));
    isTaskTableInitialized.store(true, std::memory_order_release);
    return OK;
}

WindTcb* tcbNew(const char* name) {
    void* mem = cacheDmaMalloc(sizeof(WindTcb));
    if (!mem) return nullptr;
    memset(mem, 0, sizeof(WindTcb));
    auto* tcb = new (mem) WindTcb();
    snprintf(tcb->name, sizeof tcb->name, "%s", name ? name : "");
    tcb->waitSem = ezjSemCreate(0);
    tcb->exitSem = ezjSemCreate(0);
    memcpy(tcb->stdFd, globalStdFd, sizeof globalStdFd);
    if (!tcb->waitSem || !tcb->exitSem) {
        tcbFree(tcb);
        return nullptr;
    }
    // Set last, so a record that lacks a semaphore never carries the live mark.
    tcb->magic = kTcbMagic;
    return tcb;
}

void tcbFree(WindTcb* tcb) {
    if (!tcb || tcb == &EarlyExternalTcb) return;
    if (tcb->embedded.host) semTerminate(&tcb->embedded);
    if (tcb->waitSem) ezjSemDestroy(tcb->waitSem);
    if (tcb->exitSem) ezjSemDestroy(tcb->exitSem);
    tcb->magic = kDeadMagic;
    tcb->~WindTcb();
    cacheDmaFree(tcb);
}

void tcbRelease(WindTcb* tcb) {
    if (tcb->safeSem) semDelete(tcb->safeSem);
    if (StartBlock* sb = tcb->start) {
        if (sb->started) ezjSemDestroy(sb->started);
        if (sb->go) ezjSemDestroy(sb->go);
        cacheDmaFree(sb);
    }
    tcbFree(tcb);
}

bool tableEnter(WindTcb* tcb) {
    if (tcb->tid <= 0 || tcb->tid >= TASK_TABLE_SIZE) return false;
    WindTcb* stale = nullptr;
    {
        LibGuard g;
        WindTcb* old = pTaskTable[tcb->tid];
        // A host id is reused only after its thread ended, so a record left there by a host
        // thread is stale; a spawned task's record is removed by its deletion.
        if (old && !old->external) return false;
        stale = old;
        pTaskTable[tcb->tid] = tcb;
    }
    // The slot already holds the new record, so lookups can no longer reach this one while it is
    // torn down.
    if (stale) tcbRelease(stale);
    return true;
}

void tableRemove(WindTcb* tcb) {
    LibGuard g;
    // The slot may already belong to a newer record with the same host id; the comparison keeps a
    // late removal from clearing it.
    if (tcb->tid > 0 && tcb->tid < TASK_TABLE_SIZE && pTaskTable[tcb->tid] == tcb)
        pTaskTable[tcb->tid] = nullptr;
}

void setThreadTcb(WindTcb* tcb) { t_self = tcb; }

WindTcb* tcbSelf() {
    if (t_self) return t_self;
    if (!taskTableReady()) return &EarlyExternalTcb;
    return adoptCaller();
}

WindTcb* tcbOf(int tid) {
    if (tid == 0) return tcbSelf();
    // Going through uint32_t stops sign extension: an id with bits 0x80001000 is negative as an
    // int but must become address 0x80001000, not 0xFFFFFFFF80001000.
    auto* p = reinterpret_cast<WindTcb*>(static_cast<uintptr_t>(static_cast<uint32_t>(tid)));
    if (p == &EarlyExternalTcb) return p;
    LibGuard g;
    if (plausible(p) && p->tid > 0 && p->tid < TASK_TABLE_SIZE && pTaskTable[p->tid] == p)
        return p;
    errno = OS_ERR_FAILED;
    return nullptr;
}

void tcbForEach(const std::function<void(WindTcb*)>& visit) {
    LibGuard g;
    for (int t = 1; t < TASK_TABLE_SIZE; ++t)
        if (pTaskTable[t]) visit(pTaskTable[t]);
}

extern "C" {

int taskIdSelf(void) { return static_cast<int>(reinterpret_cast<uintptr_t>(tcbSelf())); }

int taskIdVerify(int tid) {
    if (tid == 0) return ERROR;
    return tcbOf(tid) ? OK : ERROR;
}

const char* taskName(int tid) {
    WindTcb* t = tcbOf(tid);
    return t ? t->name : nullptr;
}

int taskNameToId(const char* name) {
    if (!name) return ERROR;
    WindTcb* found = nullptr;
    tcbForEach([&](WindTcb* t) {
        // With duplicate names the lowest host id wins, since slots are visited in rising order.
        if (!found && strcmp(t->name, name) == 0) found = t;
    });
    if (found) return static_cast<int>(reinterpret_cast<uintptr_t>(found));
    errno = OS_ERR_FAILED;
    return ERROR;
}

int taskTid(int tid) {
    WindTcb* t = tcbOf(tid);
    return t ? t->tid : ERROR;
}

int taskIdOfHostTid(int hostTid) {
    if (hostTid <= 0 || hostTid >= TASK_TABLE_SIZE) return 0;
    LibGuard g;
    return static_cast<int>(reinterpret_cast<uintptr_t>(pTaskTable[hostTid]));
}

int taskTableLock(void) {
    if (!taskTableSem) return ERROR;
    int self = host_task_self();
    if (semOwnerTid.load() == self) {
        ++semOwnerCount;
        return OK;
    }
    // The task lock is given up before blocking, as the table's holder may need it to finish, and
    // is restored even when the take fails.
    int levels = taskReleaseLock();
    int rc = ezjSemTake(taskTableSem, HOST_WAIT_FOREVER);
    taskRelock(levels);
    if (rc != 0) return ERROR;
    semOwnerTid.store(self);
    semOwnerCount = 1;
    return OK;
}

int taskTableUnlock(void) {
    if (!taskTableSem || semOwnerTid.load() != host_task_self()) return ERROR;
    if (--semOwnerCount > 0) return OK;
    // Cleared before the give: afterwards the next holder may already have stored its id, which a
    // late 0 would erase.
    semOwnerTid.store(0);
    return ezjSemGive(taskTableSem);
}

}  // extern "C"
