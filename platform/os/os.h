// Tasks and semaphores of the operating-system interface.
//
// A task id is the address of the task's control block in the module heap (so it fits a
// 32-bit field); 0 names the calling task. A semaphore id is the address of its record.
// Failures return -1 (or null) and leave one of the OS_ERR_* codes in errno.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <cstdint>

extern "C" {

enum { OK = 0, ERROR = -1 };
enum { NO_WAIT = 0, WAIT_FOREVER = -1 };
enum { SEM_EMPTY = 0, SEM_FULL = 1 };

// Semaphore options: the queueing order is always first come, first served here.
enum {
    SEM_Q_FIFO = 0x0,
    SEM_Q_PRIORITY = 0x1,
    SEM_DELETE_SAFE = 0x4,     // a mutex owner is delete-safe while it holds the mutex
    SEM_INVERSION_SAFE = 0x8,  // a mutex owner inherits the priority of its most urgent waiter
};

// Status codes of the operating-system interface (module 0x3D).
enum {
    OS_ERR_FAILED = 0x003D0001,       // invalid object or failed operation
    OS_ERR_SEM_DELETED = 0x003D0003,  // the semaphore was deleted while the task waited
    OS_ERR_TIMEOUT = 0x003D0004,
    OS_ERR_BAD_STD_FD = 9,            // a standard-descriptor index outside 0..2
};

enum { TASK_NAME_MAX = 31, TASK_TABLE_SIZE = 400, TASK_ARGS = 10 };
enum { STD_IN = 0, STD_OUT = 1, STD_ERR = 2 };

// The semaphore record. Declared here so that a record can live in its owner's storage
// (semBInit); its fields belong to this library.
struct SemWaiter;
struct SemRecord {
    uint32_t magic;
    SemRecord* next;          // list of all semaphores
    int options;
    int type;                 // SEM_TYPE_*
    volatile int32_t* host;   // the host semaphore of the record
    struct WindTcb* owner;    // mutex owner, null for none
    int depth;                // recursive takes of the owner
    int count;                // free units (counting), 1/0 full/empty (binary)
    int takers;               // tasks inside semTake
    int highestPriority;      // most urgent taker's priority number, 0 when none
    SemWaiter* head;          // tasks waiting, first come first
    SemWaiter* tail;
    int ownerBasePriority;    // owner's own priority while it inherits another
    bool inheriting;
    bool heap;                // freed by semDelete
};
typedef struct SemRecord SEMAPHORE;
typedef struct SemRecord* SEM_ID;
enum { SEM_TYPE_BINARY = 1, SEM_TYPE_MUTEX = 2, SEM_TYPE_COUNTING = 3 };

typedef struct WindTcb WIND_TCB;
// Entry routine of a task: up to ten word-sized arguments (integers or pointers).
typedef int (*FUNCPTR)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                       intptr_t, intptr_t, intptr_t);
typedef void (*TaskHook)(WIND_TCB* tcb);

// ---- library start ----
int semVslLibInit(void);
int taskLibInit(void);

// ---- tasks ----
int taskSpawn(const char* name, int priority, int options, int stackSize, FUNCPTR entry,
              intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6,
              intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10);
int taskDelete(int tid);
int taskDelay(int ticks);
int taskLock(void);
int taskUnlock(void);
int taskSafe(void);
int taskUnsafe(void);
int taskSuspend(int tid);
int taskResume(int tid);
int taskPrioritySet(int tid, int priority);
int taskPriorityGet(int tid, int* priority);
int taskIdSelf(void);
int taskIdVerify(int tid);
const char* taskName(int tid);
int taskNameToId(const char* name);
int taskTid(int tid);                 // the host task id of a task, -1 for none
int taskIdOfHostTid(int hostTid);     // the task of a host task id, 0 for none
int* taskErrno(int tid);
int errnoGet(void);
int errnoSet(int value);
int errnoOfTaskGet(int tid);
int errnoOfTaskSet(int tid, int value);
int* __errno(void);
void printErrno(int value);
int taskSetReturnValue(int tid, int value);
int taskGetReturnValue(int tid, int* value);
int taskCreateHookAdd(TaskHook hook);
int taskCreateHookDelete(TaskHook hook);
int taskDeleteHookAdd(TaskHook hook);
int taskDeleteHookDelete(TaskHook hook);
int taskGetStdFd(int tid, int n);
int taskSetStdFd(int tid, int n, int fd);
int taskGetGlobStdFd(int n);
int taskSetGlobStdFd(int n, int fd);
int ioTaskStdGet(int tid, int n);
int ioTaskStdSet(int tid, int n, int fd);
int ioGlobalStdGet(int n);
int ioGlobalStdSet(int n, int fd);
void taskLockHolder(void);
// Gives up the calling task's task lock for a wait; taskRelock takes it back as deep.
int taskReleaseLock(void);
void taskRelock(int levels);
int taskTableLock(void);
int taskTableUnlock(void);

// Console listings.
int taskShow(int tid, int level);
int i(void);
int stack(int tid);
int tt(int tid);
int printTbl(void);

// Calls of the original interface that this system does not offer: they say so and fail.
int taskRegsGet(int tid, void* regs);
int taskInfoGet(int tid, void* info);
int taskVarAdd(int tid, int* var);
int taskVarGet(int tid, int* var);
int taskVarDelete(int tid, int* var);
int taskDeleteForce(int tid);
int taskIdListGet(int* list, int max);

// ---- semaphores ----
SEM_ID semBCreate(int options, int initialState);
SEM_ID semMCreate(int options);
SEM_ID semCCreate(int options, int initialCount);
// In place in the caller's storage; semTerminate (not semDelete) ends such a record.
int semBInit(SEM_ID storage, int options, int initialState);
int semMInit(SEM_ID storage, int options);
int semCInit(SEM_ID storage, int options, int initialCount);
int semTake(SEM_ID sem, int ticks);
int semGive(SEM_ID sem);
int semFlush(SEM_ID sem);
int semDelete(SEM_ID sem);
int semTerminate(SEM_ID sem);
int semDestroy(SEM_ID sem, int freeRecord);
int semMGiveForce(SEM_ID sem);
volatile int32_t* semGetNative(SEM_ID sem);
int semShow(SEM_ID sem, int level);
int semVslTableShow(void);
int semCount(void);   // live semaphores in the list of all semaphores

// A bare host semaphore, with the task lock given up during the take.
int externalSemTake(volatile int32_t* sem, int ticks);
int externalSemGive(volatile int32_t* sem);
int externalSemGiveForce(volatile int32_t* sem);

// ---- utility tasks: a ring of fixed-size messages served by one task ----
struct UThreadInfo;
typedef void (*UtilityRoutine)(const intptr_t* words);
UThreadInfo* utilityInit(UtilityRoutine routine, int ringSize, int wordsPerMessage);
// Appends one message of wordsPerMessage words; -1 when the ring is full.
int utilityProducer(UThreadInfo* info, const intptr_t* words);
// The task body: serves messages in order, waiting while the ring is empty.
int utilityConsumer(intptr_t info, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                    intptr_t, intptr_t, intptr_t);
int utilityCancel(UThreadInfo* info, intptr_t firstWord);

}  // extern "C"

// Names that collide with the C library.
namespace vx {

[[noreturn]] void exit(int status);   // deletes the calling task
void perror(const char* text);
int isatty(int fd);   // 1 when the descriptor's device answers FIOISATTY with 1

}  // namespace vx
