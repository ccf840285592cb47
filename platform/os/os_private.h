// What the files of the task and semaphore library share.
// Private to platform/os/: included by its own files and tests only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

// How a task's thread and its record part: the record is freed by whichever of the thread's
// end and "TDelete" comes second.
enum TcbLife : int { TCB_RUNNING = 0, TCB_EXITED = 1, TCB_ORPHANED = 2 };

struct StartBlock {
    EzjSem* started;
    EzjSem* go;
    FUNCPTR entry;
    intptr_t args[TASK_ARGS];
};

struct WindTcb {
    char name[TASK_NAME_MAX + 1];
    int tid;                      // host task id
    SemRecord* pendingSem;        // the semaphore the task is taking
    SemRecord* safeSem;           // held while the task is delete-safe
    int priority, options, stackSize;
    uint32_t lockState;           // host scheduler state of the outermost taskLock
    int lockDepth;
    int lockTrack;
    int returnValue;
    StartBlock* start;
    int safeCount;
    FUNCPTR entry;
    SemRecord embedded;           // for other libraries; destroyed with the task
    int stdFd[3];
    int errorNumber;              // used while the task has no thread of its own to ask
    // Not part of the original record:
    uint32_t magic;
    int* errnoPtr;                // the thread's errno
    EzjSem* waitSem;              // the task's own wake-up word for semaphore waits
    EzjSem* exitSem;              // given when the thread has ended
    std::atomic<int> life;
    bool external;                // a host thread that was not spawned here
    bool suspended;
    bool deleting;
};

constexpr uint32_t kTcbMagic = 0x5443424Bu;   // "TCBK"
constexpr uint32_t kSemMagic = 0x53454D41u;   // "SEMA"
constexpr uint32_t kDeadMagic = 0xDEADDEADu;

// The library's own short sections (records, queues of waiters, the task table). Nothing
// waits inside one and nothing inside takes the task lock or the interrupt lock, so both a
// task that holds the task lock and an interrupt routine (a give) may enter.
std::recursive_mutex& libLock();
struct LibGuard {
    std::lock_guard<std::recursive_mutex> hold{libLock()};
};

// ---- task table (task_table.cpp) ----
WindTcb* tcbOf(int tid);            // 0 = caller; null when not a live task (errno set)
WindTcb* tcbSelf();
WindTcb* tcbNew(const char* name);  // zero-filled record with its host words
void tcbFree(WindTcb* tcb);
bool tableEnter(WindTcb* tcb);
void tableRemove(WindTcb* tcb);
void setThreadTcb(WindTcb* tcb);
// Frees what the task left: safe semaphore, start block and the record itself.
void tcbRelease(WindTcb* tcb);
extern int globalStdFd[3];
bool taskTableReady();
int taskTableInit();
// Visits each live record with the table locked. A record leaves the table under the lock
// before it is freed, so a visit may read and change the record it is given but keeps
// nothing of it for later, and never blocks.
void tcbForEach(const std::function<void(WindTcb*)>& visit);

// ---- hooks (task_hooks.cpp) ----
int hooksInit();
void runCreateHooks(WindTcb* tcb);
void runDeleteHooks(WindTcb* tcb);

// ---- semaphores (sem_lib.cpp) ----
bool semValid(SemRecord* sem);
void semRemoveFromList(SemRecord* sem);
// Wait on the caller's wake-up word with the task lock given up; 0, EZJ_SEM_TIMEOUT or -1.
int waitWord(EzjSem* word, int ticks);

inline uint32_t ezjTicks(int ticks) {
    return (ticks < 0 || uint32_t(ticks) > EZJ_WAIT_FOREVER_ABOVE) ? uint32_t(HOST_WAIT_FOREVER)
                                                                    : uint32_t(ticks);
}
