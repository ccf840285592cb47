// Utility tasks: a ring of fixed-size messages served in order by one task.
#include <cstring>

#include "platform/os/os_private.h"

namespace {
// Bounds the consumer's stack buffer. utilityInit refuses longer messages, so the copy into that
// buffer cannot overrun it.
constexpr int kMaxWords = 8;
}

struct UThreadInfo {
    SEM_ID wake;
    UtilityRoutine routine;
    int ringSize;
    int words;
    intptr_t* ring;        // ringSize messages of `words` words
    bool* cancelled;
    // head is the oldest message, tail the next free slot. Equal indexes mean empty, so one slot
    // stays unused to tell full from empty.
    int head, tail;        // the ring holds ringSize - 1 messages
};

extern "C" {

UThreadInfo* utilityInit(UtilityRoutine routine, int ringSize, int wordsPerMessage) {
    if (!routine || ringSize < 2 || wordsPerMessage < 1 || wordsPerMessage > kMaxWords)
        return nullptr;
    auto* info = static_cast<UThreadInfo*>(cacheDmaMalloc(sizeof(UThreadInfo)));
    if (!info) return nullptr;
    memset(info, 0, sizeof *info);
    info->routine = routine;
    info->ringSize = ringSize;
    info->words = wordsPerMessage;
    info->ring = static_cast<intptr_t*>(cacheDmaMalloc(sizeof(intptr_t) * ringSize * wordsPerMessage));
    info->cancelled = static_cast<bool*>(cacheDmaMalloc(sizeof(bool) * ringSize));
    info->wake = semBCreate(0, SEM_EMPTY);
    if (!info->ring || !info->cancelled || !info->wake) {
        if (info->wake) semDelete(info->wake);
        if (info->ring) cacheDmaFree(info->ring);
        if (info->cancelled) cacheDmaFree(info->cancelled);
        cacheDmaFree(info);
        return nullptr;
    }
    return info;
}

int utilityProducer(UThreadInfo* info, const intptr_t* words) {
    if (!info || !words) return ERROR;
    {
        LibGuard g;
        int next = (info->tail + 1) % info->ringSize;
        // With ringSize 4, head 0 and tail 3, next is 0: the ring is full and the caller gets
        // ERROR, with nothing stored.
        if (next == info->head) return ERROR;
        memcpy(&info->ring[info->tail * info->words], words, sizeof(intptr_t) * info->words);
        // The slot may still carry the mark of a cancelled message that used it before.
        info->cancelled[info->tail] = false;
        info->tail = next;
    }
    // Several gives may collapse into one on a binary semaphore, which is enough because the
    // consumer empties the ring before it waits again.
    semGive(info->wake);
    return OK;
}

int utilityConsumer(intptr_t arg, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                    intptr_t, intptr_t, intptr_t) {
    auto* info = reinterpret_cast<UThreadInfo*>(arg);
    if (!info) return ERROR;
    for (;;) {
        for (;;) {
            // Copied out under the lock, so the slot can be refilled while the routine runs with
            // the lock released.
            intptr_t message[kMaxWords];
            bool skip;
            {
                LibGuard g;
                if (info->head == info->tail) break;
                memcpy(message, &info->ring[info->head * info->words], sizeof(intptr_t) * info->words);
                skip = info->cancelled[info->head];
                info->head = (info->head + 1) % info->ringSize;
            }
            if (!skip) info->routine(message);
        }
        // A message posted after the empty check leaves the semaphore full, so this take returns
        // at once.
        semTake(info->wake, WAIT_FOREVER);
    }
}

// Marks matching messages but leaves them in their slots until the consumer skips them. One
// already copied out still runs, and no match is also OK.
int utilityCancel(UThreadInfo* info, intptr_t firstWord) {
    if (!info) return ERROR;
    LibGuard g;
    for (int k = info->head; k != info->tail; k = (k + 1) % info->ringSize)
        if (info->ring[k * info->words] == firstWord) info->cancelled[k] = true;
    return OK;
}

}  // extern "C"
