// Host tasks for the operating-system layer: start, removal, priorities, suspension.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"

namespace {

constexpr int kSuspendSignal = 0;   // host signal 0: wait on one's own suspend semaphore
constexpr int kMaxStartArgs = 8;
constexpr int kNameMax = 31;

// One entry per host task id: the semaphore a suspended task waits on, and the priority it
// was given (the two maps are not inverse, so a read-back must not go through them).
struct StTask {
    // Shared by both ways of suspending: a task waits here directly for itself, or inside
    // stTaskSignalHandler when another task suspends it.
    EzjSem suspend = 0;
    std::atomic<int> priority{-1};   // -1 when not set through this layer; read by the task
};
StTask stTaskTable[EZJ_MAX_TID];
// Starts at 1, so the first wait passes and TableLock works as a mutex.
EzjSem stTaskTableSem = 1;

struct TableLock {
    TableLock() { host_sem_wait(&stTaskTableSem); }
    ~TableLock() { host_sem_signal(&stTaskTableSem); }
};

typedef void (*StartRoutine)(void* const* args);

// Carries a start across to the new task. ezj_ststart owns the block until host_task_start
// succeeds; from then on startTrampoline frees it.
struct StartBlock {
    StartRoutine start;
    void* args[kMaxStartArgs];
};

// Copies the block to the new task's stack and frees the heap copy before the call, because the
// start routine may never return. The args pointer stays valid for as long as that routine runs.
void startTrampoline(void* p) {
    StartBlock block = *static_cast<StartBlock*>(p);
    cacheDmaFree(p);
    block.start(block.args);
}

// Runs in the signalled task and blocks it there until ezjTaskResume signals its semaphore.
void stTaskSignalHandler(int signo) {
    if (signo != kSuspendSignal) return;
    int tid = host_task_self();
    if (tid > 0 && tid < EZJ_MAX_TID) host_sem_wait(&stTaskTable[tid].suspend);
}

void startupThunk(void* const* args) {
    stTaskStartup(reinterpret_cast<EzjTaskEntry>(args[0]), args[1]);
}

// Guards every index into stTaskTable. Id 0 is refused because callers use it to mean the calling
// task.
bool validTid(int tid) { return tid > 0 && tid < EZJ_MAX_TID; }

}  // namespace

extern "C" {

// Packs the variadic arguments into a block and starts a host task on startTrampoline. Each
// argument is read as void*, so callers must pass pointers. The start routine gets one pointer to
// the argument array, whatever its declared type says. Returns the task id, or a negative value on
// failure.
int ezj_ststart(EzjTaskEntry start, int stackSize, int hostPriority, const char* name,
                int count, ...) {
    if (count < 0 || count > kMaxStartArgs || !start) return -1;
    // This draws on the system partition, so before memInit it yields null and the start fails
    // with HOST_ERR_NO_MEMORY.
    auto* block = static_cast<StartBlock*>(cacheDmaMalloc(sizeof(StartBlock)));
    if (!block) {
        errno = HOST_ERR_NO_MEMORY;
        return -1;
    }
    memset(block, 0, sizeof *block);
    block->start = reinterpret_cast<StartRoutine>(reinterpret_cast<void*>(start));
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) block->args[i] = va_arg(ap, void*);
    va_end(ap);
    char shortName[kNameMax + 1];
    snprintf(shortName, sizeof shortName, "%s", name ? name : "");
    // The stack is the requested size plus a page, in whole pages.
    size_t stack = (size_t(stackSize > 0 ? stackSize : 0) + 4096 + 4095) / 4096 * 4096;
    // Halving undoes the 2 * level + 1 of ezjTaskSpawn: level 5 travels as 11 and arrives as 5. A
    // stack request of 5000 becomes (5000 + 4096 + 4095) / 4096 = 3 pages, or 12288 bytes.
    int tid = host_task_start(shortName, hostPriority / 2, stack, startTrampoline, block);
    if (tid < 0) {
        // The trampoline did not run, so the block is still owned here. The free must not disturb
        // the errno that ezjTaskSpawn prints.
        int err = errno;
        cacheDmaFree(block);
        errno = err;
    }
    return tid;
}

// Runs inside the new task. The semaphore is reset and the handler installed before entry, so
// entry does not inherit a count left under the same id.
void stTaskStartup(EzjTaskEntry entry, void* argument) {
    int tid = host_task_self();
    if (validTid(tid)) {
        TableLock lock;
        stTaskTable[tid].suspend = 0;
    }
    host_task_set_signal_handler(stTaskSignalHandler);
    entry(argument);
}

int ezjTaskSpawn(const char* name, int priority, int options, int stackSize, EzjTaskEntry entry,
                 void* argument) {
    int level = mapBrantlePriority(priority);
    // The argument order must match startupThunk, which reads args[0] as the entry and args[1] as
    // its argument.
    int tid = ezj_ststart(reinterpret_cast<EzjTaskEntry>(reinterpret_cast<void*>(startupThunk)),
                          stackSize, 2 * level + 1, name, 2, reinterpret_cast<void*>(entry),
                          argument);
    if (tid < 0) {
        kkprintf("ezjTaskSpawn: ststart() returned error (%d)\n", errno);
        return -1;
    }
    // The id is known only after the start, when the new task may already be running, so this
    // store has to be atomic.
    if (validTid(tid)) stTaskTable[tid].priority = priority;
    return tid;
}

int ezj_stremove(int tid) {
    int rc = host_task_kill(tid);
    if (rc == -2) {
        kkprintf("stremove called on dead thread (%d)\n", tid);
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

int ezjTaskDelete(int tid) { return ezj_stremove(tid); }

int ezjTaskPrioritySet(int tid, int priority) {
    if (tid == 0) tid = host_task_self();
    if (!validTid(tid)) return -1;
    if (host_task_set_level(tid, mapBrantlePriority(priority)) != 0) return -1;
    // Stored only after the host accepted the level, so a refused priority is not remembered.
    stTaskTable[tid].priority = priority;
    return 0;
}

int ezjTaskPriorityGet(int tid, int* priority) {
    if (tid == 0) tid = host_task_self();
    if (!validTid(tid) || !priority) return -1;
    int level = host_task_get_level(tid);
    if (level < 0) return -1;
    // The stored priority is returned only while it still maps to the task's current host level.
    // If none was set (-1), or the level was changed by another route, the answer is derived from
    // the level instead.
    const int set = stTaskTable[tid].priority.load();
    *priority = set >= 0 && mapBrantlePriority(set) == level ? set : mapOrsPriority(level);
    return 0;
}

// For the calling task (0 or its own id) this waits at once and returns after the resume. For
// another task it only sends the signal; that task then blocks in its own handler.
int ezjTaskSuspend(int tid) {
    if (tid < 0 || tid >= EZJ_MAX_TID) {
        kkprintf("ezjTaskSuspend: Error invalid tid %d\n", tid);
        return -1;
    }
    int self = host_task_self();
    if (tid == 0 || tid == self) {
        if (validTid(self)) host_sem_wait(&stTaskTable[self].suspend);
        return 0;
    }
    return host_task_signal(tid, kSuspendSignal) == 0 ? 0 : -1;
}

int ezjTaskResume(int tid) {
    if (!validTid(tid)) {
        kkprintf("ezjTaskResume: Error invalid tid %d\n", tid);
        return -1;
    }
    host_sem_signal(&stTaskTable[tid].suspend);
    return 0;
}

// Hands the previous scheduler state to the caller, who must pass the same word to ezjTaskUnlock
// so that nested locks unwind correctly.
int ezjTaskLock(uint32_t* state) {
    uint32_t s = host_sched_disable();
    if (state) *state = s;
    return 0;
}

int ezjTaskUnlock(uint32_t* state) {
    host_sched_restore(state ? *state : 0);
    return 0;
}

int ezjTaskIdSelf(void) { return host_task_self(); }

int myTaskId(void) {
    int tid = host_task_self();
    if (tid >= EZJ_MAX_TID) {
        kkprintf("stTaskSignalHandler: Error stgetid() returned %d\n", tid);
        return -1;
    }
    return tid;
}

int ezjTaskDelay(uint32_t ticks) {
    if (ticks == 0) {
        host_yield();
        return 0;
    }
    // Longer waits are cut to this limit rather than refused.
    if (ticks > EZJ_WAIT_FOREVER_ABOVE) ticks = EZJ_WAIT_FOREVER_ABOVE;
    return host_task_sleep(ticks) == 0 ? 0 : -1;
}

int* kvclErrno(void) { return host_task_error_word(); }

int ezjTaskInfoGet(int tid, EzjTaskInfo* info) {
    if (!info) return -1;
    struct host_task_info h {};
    if (host_task_info(tid == 0 ? host_task_self() : tid, &h) != 0) return -1;
    memset(info, 0, sizeof *info);
    info->tid = h.tid;
    info->status = h.status;
    // The result is ignored: if the priority cannot be read, the field keeps the 0 from the
    // memset.
    ezjTaskPriorityGet(h.tid, &info->priority);
    info->stackBase = h.stack_base;
    info->stackSize = static_cast<uint32_t>(h.stack_requested);
    info->stackHigh = 0;   // the host does not track stack use
    info->entry = h.entry;
    info->errorNumber = h.error;
    snprintf(info->name, sizeof info->name, "%s", h.name);
    snprintf(info->idText, sizeof info->idText, "%08x", static_cast<unsigned>(h.tid));
    return 0;
}

// Level 2 or more lists every live task in the table and ignores tid; a lower level shows tid
// alone, with 0 meaning the caller.
int ezjTaskShow(int tid, int level) {
    kkprintf("ezjTaskShow: slevel = %d\n", host_sched_level());
    auto showOne = [](int t) {
        EzjTaskInfo info{};
        // A task can end between the alive check and this query; it is then left out.
        if (ezjTaskInfoGet(t, &info) != 0) return;
        kkprintf("%-16s %s pri %3d status %d stack %u errno 0x%x\n", info.name, info.idText,
                 info.priority, info.status, info.stackSize, static_cast<unsigned>(info.errorNumber));
    };
    if (level >= 2) {
        for (int t = 1; t < EZJ_MAX_TID; ++t)
            if (host_task_alive(t)) showOne(t);
    } else {
        showOne(tid);
    }
    return 0;
}

}  // extern "C"

