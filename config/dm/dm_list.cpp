// Batches: a list of key operations bound to the callers' buffers, written or read as one.
#include <cerrno>
#include <cstring>
#include <new>

#include "config/dm/dm_table.h"
#include "platform/ezj/ezj.h"

namespace dm {

namespace {

// The value length a batch entry writes: strings up to their terminator within the buffer.
uint32_t writeLength(const DmListEntry& e) {
    if ((e.key & DM_KEY_TYPE_MASK) != DM_TYPE_STRING) return e.length;
    const char* text = static_cast<const char*>(e.buffer);
    const size_t n = text ? strnlen(text, e.length) : 0;
    return static_cast<uint32_t>(n < e.length ? n + 1 : e.length);
}

}  // namespace

int Dm::listCreate(DmList** list) {
    if (!list) return fail(S_dm_NULL_BUFFER);
    DmList* fresh = new (std::nothrow) DmList;
    if (!fresh) {
        kkprintf("dmListCreate: no memory\n");
        return fail(S_dm_NO_MEMORY);
    }
    DmLockGuard hold(lock_);
    lists_.insert(fresh);
    *list = fresh;
    return 0;
}

int Dm::listAdd(DmList* list, uint32_t key, void* buffer, uint32_t length, uint32_t index) {
    DmLockGuard hold(lock_);
    if (!list || !lists_.count(list)) return fail(S_dm_BAD_LIST);
    if ((key & DM_KEY_PERSISTENT) && length > DM_MAX_PERSISTENT_ELEMENT)
        return fail(S_dm_TOO_LONG);
    if (!findCreated(key)) return -1;
    list->entries.push_back(DmListEntry{key, buffer, length, index, 0});
    return 0;
}

// Every entry is checked (key, index, length, validator) before the first is written, so a
// refused batch leaves every value as it was. A set callback that still fails part-way stops
// the batch; the entries written before it are announced and saved like any other write.
int Dm::listSet(DmList* list, uint32_t* count) {
    DmLockGuard hold(lock_);
    if (!list || !lists_.count(list)) return fail(S_dm_BAD_LIST);
    if (count) *count = 0;
    auto& entries = list->entries;

    for (size_t i = 0; i < entries.size(); ++i) {
        DmListEntry& e = entries[i];
        KeyInfoEntry* entry = findCreated(e.key);
        int bad = 0;
        if (!entry) bad = S_dm_NO_KEY;
        else if (e.index >= entry->count()) bad = S_dm_BAD_INDEX;
        else if (!e.buffer) bad = S_dm_NULL_VALUE;
        else if (writeLength(e) > entry->maxSize()) bad = S_dm_TOO_LONG;
        else if (entry->validateForWrite(e.buffer) != 0) bad = errno;
        if (bad) {
            e.result = -1;
            if (count) *count = static_cast<uint32_t>(i);
            return fail(bad);
        }
    }

    size_t done = 0;
    int failure = 0;
    for (; done < entries.size(); ++done) {
        DmListEntry& e = entries[done];
        KeyInfoEntry* entry = findCreated(e.key);  // a callback may have destroyed it
        if (!entry) {
            failure = S_dm_NO_KEY;
            break;
        }
        const auto r = entry->dmSet(e.buffer, writeLength(e), e.index,
                                    !(e.key & DM_KEY_SET_ALWAYS));
        if (r == KeyInfoEntry::kFailed) {
            failure = errno;
            break;
        }
        e.result = r;
    }
    if (failure) entries[done].result = -1;

    for (size_t i = 0; i < done; ++i) {
        const DmListEntry& e = entries[i];
        if (e.result != KeyInfoEntry::kChanged) continue;
        raiseChange(e.key, e.index, e.buffer);
        noteChanged(e.key);
    }
    if (count) *count = static_cast<uint32_t>(done);
    return failure ? fail(failure) : 0;
}

int Dm::listGet(DmList* list, uint32_t* count) {
    DmLockGuard hold(lock_);
    if (!list || !lists_.count(list)) return fail(S_dm_BAD_LIST);
    if (count) *count = 0;
    uint32_t done = 0;
    for (DmListEntry& e : list->entries) {
        KeyInfoEntry* entry = findCreated(e.key);
        e.result = entry ? entry->dmGet(e.buffer, e.length, e.index) : -1;
        if (e.result < 0) {
            if (count) *count = done;
            return -1;
        }
        ++done;
    }
    if (count) *count = done;
    return 0;
}

int Dm::listDestroy(DmList* list) {
    DmLockGuard hold(lock_);
    if (!list || !lists_.erase(list)) return fail(S_dm_BAD_LIST);
    delete list;
    return 0;
}

}  // namespace dm
