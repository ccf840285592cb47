// The `Dm` singleton: create, set, get, validate, increment and destroy under the
// data-manager lock, and the change records they raise.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "config/dm/dm_table.h"
#include "config/nm/nm.h"
#include "platform/ezj/ezj.h"

namespace dm {

namespace {

std::atomic<Dm*> g_dm{nullptr};

bool carriesValue(uint32_t key) {
    const uint32_t type = key & DM_KEY_TYPE_MASK;
    return type == DM_TYPE_UINT32 || type == DM_TYPE_IPADDR;
}

}  // namespace

Dm::Dm(uint32_t startType, uint32_t imageKind)
    : resetType_(startType),
      imageKind_(imageKind),
      keys_(std::make_unique<KeyInfoMap>("Key Table")),
      persKeys_(makePersistentTable(startType, imageKind)) {}

Dm::~Dm() {
    for (DmList* list : lists_) delete list;
}

Dm* Dm::get() {
    Dm* dm = g_dm.load(std::memory_order_acquire);
    if (!dm) errno = S_dm_NOT_INITIALIZED;
    return dm;
}

void Dm::install(Dm* dm) { g_dm.store(dm, std::memory_order_release); }

KeyInfoEntry* Dm::findCreated(uint32_t key) {
    KeyInfoEntry* entry = tableFor(key).lookup(key);
    if (!entry || !entry->wasCreated()) {
        errno = S_dm_NO_KEY;
        return nullptr;
    }
    return entry;
}

int Dm::raiseChange(uint32_t key, uint32_t index, const void* value) {
    uint32_t word = 0;
    if (value && carriesValue(key)) std::memcpy(&word, value, sizeof word);
    return pNmThrow ? pNmThrow(key, index, word) : 0;
}

void Dm::noteChanged(uint32_t key) {
    KeyInfoMap& table = tableFor(key);
    table.setMapDirty();
    table.initiateSave();
}

int Dm::dmCreate(uint32_t key, DmAccessFn get, DmAccessFn set, DmValidateFn validate,
                 const void* initial, uint32_t initialLength, void* context, uint32_t count,
                 uint32_t maximum) {
    if ((key & DM_KEY_PERSISTENT) && initialLength > DM_MAX_PERSISTENT_ELEMENT)
        return fail(S_dm_TOO_LONG);
    if (initial == reinterpret_cast<const void*>(~uintptr_t{0})) return fail(S_dm_NULL_BUFFER);
    if (count == 0) return fail(S_dm_NO_ELEMENTS);
    // The element count is an 8-bit field of the table and of the store.
    if (count > DM_MAX_ELEMENTS) return fail(S_dm_BAD_INDEX);

    DmLockGuard hold(lock_);
    KeyInfoMap& table = tableFor(key);
    KeyInfoEntry* entry = table.lookup(key);
    if (entry && entry->wasCreated()) return fail(S_dm_KEY_EXISTS);
    const bool added = entry == nullptr;
    if (added) {
        std::unique_ptr<KeyInfoEntry> fresh = table.allocEntry(key);
        if (!fresh) {
            kkprintf("dmCreate: no memory for key 0x%08x\n", key);
            return fail(S_dm_NO_MEMORY);
        }
        entry = fresh.get();
        table.add(std::move(fresh));
    }
    entry->setCallbacks(get, set, validate, context, maximum);
    if (entry->dmCreate(initial, initialLength, resetType_, count) != 0) {
        const int code = errno;
        if (added) table.removeKey(key);
        return fail(code);
    }
    entry->setCreated();
    for (uint32_t i = 0; i < count; ++i) raiseChange(key, i, initial);
    if (!table.saveIsNeeded()) noteChanged(key);
    return 0;
}

int Dm::dmSet(uint32_t key, const void* value, uint32_t length, uint32_t index) {
    if ((key & DM_KEY_PERSISTENT) && length > DM_MAX_PERSISTENT_ELEMENT)
        return fail(S_dm_TOO_LONG);
    DmLockGuard hold(lock_);
    KeyInfoEntry* entry = findCreated(key);
    if (!entry) return -1;
    switch (entry->dmSet(value, length, index, !(key & DM_KEY_SET_ALWAYS))) {
    case KeyInfoEntry::kUnchanged:
        return 0;
    case KeyInfoEntry::kFailed:
        return -1;
    case KeyInfoEntry::kChanged:
        break;
    }
    const int queued = raiseChange(key, index, value);
    noteChanged(key);
    return queued;
}

int Dm::dmGet(uint32_t key, void* buffer, uint32_t length, uint32_t index) {
    DmLockGuard hold(lock_);
    KeyInfoEntry* entry = findCreated(key);
    if (!entry) return -1;
    return entry->dmGet(buffer, length, index);
}

int Dm::dmValidate(uint32_t key, const void* value) {
    DmLockGuard hold(lock_);
    KeyInfoEntry* entry = findCreated(key);
    if (!entry) return -1;
    return entry->dmValidate(value);
}

int Dm::dmIncrement(uint32_t key, int32_t amount, uint32_t index) {
    DmLockGuard hold(lock_);
    KeyInfoEntry* entry = findCreated(key);
    if (!entry) return -1;
    bool changed = false;
    if (entry->dmIncrement(amount, index, &changed) != 0) return -1;
    if (!changed) return 0;
    const int queued = raiseChange(key, index, nullptr);
    noteChanged(key);
    return queued;
}

int Dm::dmDestroy(uint32_t key) {
    DmLockGuard hold(lock_);
    if (!tableFor(key).removeKey(key)) return fail(S_dm_NO_KEY);
    return 0;
}

void Dm::modTest() const {
    keys_->modTest();
    persKeys_->modTest();
    kkprintf("DM List of Lists: %zu lists\n", lists_.size());
}

}  // namespace dm
