// The least of tasks and semaphores that the bring-up needs: binary semaphores over one host
// semaphore each. The full operating-system layer replaces this file.
#include <new>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

struct SemRecord {
    EzjSem* host;
};

extern "C" {

int semVslLibInit(void) { return OK; }
int taskLibInit(void) { return OK; }

SEM_ID semBCreate(int, int initialState) {
    EzjSem* host = ezjSemCreate(initialState ? 1 : 0);
    if (!host) return nullptr;
    void* mem = cacheDmaMalloc(sizeof(SemRecord));
    if (!mem) {
        ezjSemDestroy(host);
        return nullptr;
    }
    return new (mem) SemRecord{host};
}

int semTake(SEM_ID sem, int ticks) {
    if (!sem) return ERROR;
    uint32_t t = ticks < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ticks);
    return ezjSemTake(sem->host, t) == 0 ? OK : ERROR;
}

int semGive(SEM_ID sem) { return sem ? ezjSemGive(sem->host) : ERROR; }

int semDelete(SEM_ID sem) {
    if (!sem) return ERROR;
    ezjSemDestroy(sem->host);
    cacheDmaFree(sem);
    return OK;
}

}  // extern "C"
