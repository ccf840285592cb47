// The module's table of host semaphores.
#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"

namespace {

EzjSem ezjSemArray[EZJ_SEM_TABLE_SIZE];
EzjSem ezjExclSem = EZJ_SEM_UNLOCKED_MUTEX;  // guards the table
bool ezjSemIsInit = false;

// Words are read and written atomically: the host changes words of busy slots at any time.
int32_t load(EzjSem* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
void store(EzjSem* w, int32_t v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }

struct TableLock {
    TableLock() { host_sem_wait(&ezjExclSem); }
    ~TableLock() { host_sem_signal(&ezjExclSem); }
};

}  // namespace

extern "C" {

EzjSem* SemGet(int32_t initial) {
    {
        TableLock lock;
        if (!ezjSemIsInit) {
            for (auto& slot : ezjSemArray) store(&slot, EZJ_SEM_FREE_SLOT);
            ezjSemIsInit = true;
        }
        for (auto& slot : ezjSemArray) {
            if (load(&slot) == EZJ_SEM_FREE_SLOT) {
                store(&slot, initial);
                return &slot;
            }
        }
    }
    kkprintf("NO AVAILABLE SEMAPHORES!\n");
    return nullptr;
}

void SemFree(EzjSem* sem) {
    TableLock lock;
    store(sem, EZJ_SEM_FREE_SLOT);
}

int ezjSemsInUse(void) {
    TableLock lock;
    if (!ezjSemIsInit) return 0;
    int used = 0;
    for (auto& slot : ezjSemArray)
        if (load(&slot) != EZJ_SEM_FREE_SLOT) ++used;
    return used;
}

EzjSem* ezjSemCreate(int32_t initial) { return SemGet(initial); }

int ezjSemDestroy(EzjSem* sem) {
    if (!sem) return -1;
    SemFree(sem);
    return 0;
}

int ezjSemTake(EzjSem* sem, uint32_t ticks) {
    if (!sem) return -1;
    if (ticks > EZJ_WAIT_FOREVER_ABOVE) return host_sem_wait(sem) == 0 ? 0 : -1;
    int rc = host_sem_timed_wait(sem, ticks);
    if (rc == 0) return 0;
    return rc == HOST_WAIT_TIMEOUT ? EZJ_SEM_TIMEOUT : -1;
}

int ezjSemGive(EzjSem* sem) {
    if (!sem) return -1;
    // Read and signal as one step, and never raise a value above 1.
    uint32_t state = host_sched_disable();
    int32_t value = load(sem);
    if (value <= 0 && value != EZJ_SEM_UNLOCKED_MUTEX) host_sem_signal(sem);
    host_sched_restore(state);
    return 0;
}

void ezjSemShow(EzjSem* sem) {
    if (!sem) return;
    int32_t v = load(sem);
    kkprintf("Sem(0x%lx), val(0x%x) ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sem)),
             static_cast<unsigned>(v));
    if (v == EZJ_SEM_FREE_SLOT) {
        kkprintf("is free and unused\n");
    } else if (v == EZJ_SEM_UNLOCKED_MUTEX) {
        kkprintf("is unlocked, type priority inheritance\n");
    } else if (v > 0) {
        kkprintf("is unlocked, type non priority inheritance\n");
    } else if (v == 0) {
        kkprintf("is locked with no waiters, type non priority inheritance\n");
    } else {
        int owner = -(v + 2);
        struct host_task_info info {};
        const char* name = host_task_info(owner, &info) == 0 ? info.name : "?";
        kkprintf("is locked, owner %s (%d)\n", name, owner);
    }
    kkprintf("-----------------\n");
}

}  // extern "C"
