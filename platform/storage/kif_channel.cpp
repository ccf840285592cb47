// The file-service channel: one request at a time, posted through a mailbox word and three
// host semaphores.
#include <cstring>

#include "host/kernel/host_api.h"
#include "platform/storage/storage.h"

namespace {
EzjSem semKifAppReady = 0;
EzjSem semKifAppReq = 0;
EzjSem semKifAppResp = 0;
// Held by one requester from taking the mailbox until it has its own answer: the service
// offers the mailbox again as soon as it has replied, before that requester has woken, and a
// second requester could otherwise take the first one's answer and free its record while the
// service still writes into it.
EzjSem semKifAppRequester = -1;   // a free mutex
// Given once the file service has told the module where it sees the heap; stays given.
EzjSem semKifAppMapped = 0;

// Pointers can be translated only after the service gave its mapping (host command 3), which
// may come after the module's first request was built.
void awaitMapping() {
    if (__atomic_load_n(&g_app_mPtr, __ATOMIC_ACQUIRE)) return;
    host_sem_wait(&semKifAppMapped);
    host_sem_signal(&semKifAppMapped);
}
}  // namespace

extern "C" {

KifAppContext kifAppContext = {&semKifAppReady, &semKifAppReq, &semKifAppResp, nullptr, 0, 0};

uint32_t kifAppTranslate(const void* p, size_t length) {
    if (!p) return 0;
    if (!ezjInModuleHeap(p, length)) return 0;
    awaitMapping();
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - g_mPtr + g_app_mPtr);
}

void kifAppSetMapping(uint32_t appBase) {
    __atomic_store_n(&g_app_mPtr, appBase, __ATOMIC_RELEASE);
    if (appBase) host_sem_signal(&semKifAppMapped);
}

int kifAppServe(void* mailbox) {
    kifAppContext.mailbox = static_cast<volatile uint32_t*>(mailbox);
    kifAppContext.kernelMsgAddr = host_get_phys(mailbox);
    kifAppContext.processId = host_task_self();
    host_sem_signal(kifAppContext.semKifAppReady);
    host_sem_wait(kifAppContext.semKifAppReq);
    kifAppContext.kernelMsgAddr = 0;
    return 0;
}

int kifAppReply(void) {
    host_sem_signal(kifAppContext.semKifAppResp);
    return 0;
}

int kifAppRequest(uint32_t* request) {
    // Before anything is held: the wait for the service's mapping is a place to die.
    const uint32_t address = kifAppTranslate(request, FSVC_RECORD_BYTES);
    host_sem_wait(&semKifAppRequester);
    // From here the service may write into the caller's record and buffers, and the lock is
    // ours: a task deleted meanwhile dies only once it has its answer and the lock is free.
    host_kill_defer_begin();
    host_sem_wait(kifAppContext.semKifAppReady);
    int result = 0;
    if (kifAppContext.kernelMsgAddr == 0) {
        kkprintf("kifAppRequest: ERROR kifAppContext.kernelMsgAddr is NULL\n");
        request[1] = static_cast<uint32_t>(-1);
        result = -1;
    } else {
        // The host maps physical addresses one to one.
        auto* mailbox = reinterpret_cast<volatile uint32_t*>(kifAppContext.kernelMsgAddr);
        *mailbox = address;
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        host_sem_signal(kifAppContext.semKifAppReq);
        host_sem_wait(kifAppContext.semKifAppResp);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    }
    host_sem_signal(&semKifAppRequester);
    host_kill_defer_end();
    return result;
}

}  // extern "C"
