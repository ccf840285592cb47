// Key-table entries: the per-key checks of create, set, get, validate and increment.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "config/dm/dm_table.h"
#include "platform/ezj/ezj.h"

namespace dm {

namespace {

// A buffer for the current value of one element, on the stack for the usual sizes. Each call
// has its own, so callbacks that re-enter the data manager do not overwrite it.
class ElementBuffer {
public:
    explicit ElementBuffer(uint32_t size) {
        if (size > sizeof(local_)) heap_.reset(new (std::nothrow) uint8_t[size]);
        data_ = size > sizeof(local_) ? heap_.get() : local_;
    }
    uint8_t* data() { return data_; }

private:
    alignas(8) uint8_t local_[256];
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t* data_;
};

// A callback failed: keep the errno it set, else give the default code.
int callbackFailed(int defaultCode) {
    if (errno == 0) errno = defaultCode;
    return -1;
}

KeyInfoEntry::SetResult refuse(int code) {
    errno = code;
    return KeyInfoEntry::kFailed;
}

}  // namespace

int fail(int code) {
    errno = code;
    return -1;
}

void KeyInfoEntry::setCallbacks(DmAccessFn get, DmAccessFn set, DmValidateFn validate,
                                void* context, uint32_t maxSize) {
    get_ = get;
    set_ = set;
    validate_ = validate;
    context_ = context;
    maxSize_ = maxSize;
}

int KeyInfoEntry::callGet(void* buffer, uint32_t length, uint32_t index) const {
    errno = 0;
    if (get_(context_, buffer, key_, length, index) != 0) return callbackFailed(S_dm_GET_FAILED);
    return 0;
}

int KeyInfoEntry::callSet(const void* value, uint32_t length, uint32_t index) const {
    errno = 0;
    // The callback gets the caller's buffer as it stands; the signature is shared with get.
    if (set_(context_, const_cast<void*>(value), key_, length, index) != 0)
        return callbackFailed(S_dm_SET_FAILED);
    return 0;
}

int KeyInfoEntry::dmCreate(const void* initial, uint32_t initialLength, uint32_t, uint32_t count) {
    setCount(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (dmSet(initial, initialLength, i, false) != kFailed) continue;
        // A read-only key keeps the value its owner computes; only the length is recorded.
        if (errno != S_dm_NO_SETTER) return -1;
        recordLength(i, initialLength);
    }
    return 0;
}

int KeyInfoEntry::dmValidate(const void* value) {
    if (!validate_) return fail(S_dm_NO_VALIDATOR);
    errno = 0;
    if (validate_(key_, value) != 0) return callbackFailed(S_dm_INVALID);
    return 0;
}

int KeyInfoEntry::validateForWrite(const void* value) const {
    if (!validate_) return 0;
    errno = 0;
    // Only -1 refuses a write; other answers of old validators are let through.
    if (validate_(key_, value) == -1) return callbackFailed(S_dm_INVALID);
    return 0;
}

KeyInfoEntry::SetResult KeyInfoEntry::dmSet(const void* value, uint32_t length, uint32_t index,
                                            bool compare) {
    if (index >= count()) return refuse(S_dm_BAD_INDEX);
    if (!set_) return refuse(S_dm_NO_SETTER);
    if (!value) return refuse(S_dm_NULL_VALUE);
    if (length > maxSize_) return refuse(S_dm_TOO_LONG);
    if (validateForWrite(value) != 0) return kFailed;
    if (compare && get_ && lengths()[index] == length) {
        ElementBuffer current(length);
        if (!current.data()) return refuse(S_dm_NO_MEMORY);
        if (callGet(current.data(), length, index) != 0) return kFailed;
        if (std::memcmp(current.data(), value, length) == 0) return kUnchanged;
    }
    if (callSet(value, length, index) != 0) return kFailed;
    lengths()[index] = length;
    return kChanged;
}

int KeyInfoEntry::dmGet(void* buffer, uint32_t length, uint32_t index) {
    if (index >= count()) return fail(S_dm_BAD_INDEX);
    if (!get_) return fail(S_dm_NO_GETTER);
    const uint32_t stored = lengths()[index];
    if (length == 0) return static_cast<int>(stored);
    if (length < stored) return fail(S_dm_TOO_LONG);
    if (!buffer) return fail(S_dm_NULL_BUFFER);
    // A callback copies as many bytes as it is told; the key's storage holds no more than
    // its maximum, so a larger caller buffer must not make it read past that.
    const uint32_t usable = length < maxSize_ ? length : maxSize_;
    if (callGet(buffer, usable, index) != 0) return -1;
    return static_cast<int>(stored);
}

int KeyInfoEntry::dmIncrement(int32_t amount, uint32_t index, bool* changed) {
    *changed = false;
    if (index >= count()) return fail(S_dm_BAD_INDEX);
    if (!get_ || !set_) return fail(S_dm_NO_GETTER);
    const uint32_t size = lengths()[index];
    if (size != 1 && size != 2 && size != 4) return fail(S_dm_BAD_SIZE);
    alignas(4) uint8_t element[4] = {};
    if (callGet(element, size, index) != 0) return -1;
    if (amount == 0) return 0;
    const uint32_t delta = static_cast<uint32_t>(amount);
    if (size == 1) {
        element[0] = static_cast<uint8_t>(element[0] + delta);
    } else if (size == 2) {
        uint16_t v;
        std::memcpy(&v, element, 2);
        v = static_cast<uint16_t>(v + delta);
        std::memcpy(element, &v, 2);
    } else {
        uint32_t v;
        std::memcpy(&v, element, 4);
        v += delta;
        std::memcpy(element, &v, 4);
    }
    errno = 0;
    if (set_(context_, element, key_, size, index) != 0) return callbackFailed(S_dm_SET_FAILED);
    *changed = true;
    return 0;
}

KeyInfoMap::~KeyInfoMap() {
    map_.forEach([](uint32_t, KeyInfoEntry* entry) { delete entry; });
}

bool KeyInfoMap::add(std::unique_ptr<KeyInfoEntry> entry) {
    if (!map_.insert(entry->key(), entry.get())) return false;
    entry.release();
    return true;
}

bool KeyInfoMap::removeKey(uint32_t key) {
    KeyInfoEntry* entry = map_.erase(key);
    delete entry;
    return entry != nullptr;
}

std::unique_ptr<KeyInfoEntry> KeyInfoMap::allocEntry(uint32_t key) {
    return std::unique_ptr<KeyInfoEntry>(new (std::nothrow) KeyInfoEntry(key));
}

void KeyInfoMap::modTest() const {
    kkprintf("%s: %zu keys\n", name_, map_.size());
    map_.forEach([](uint32_t key, const KeyInfoEntry* entry) {
        kkprintf("  key 0x%08x count %u max %u%s%s\n", key, entry->count(), entry->maxSize(),
                 entry->wasCreated() ? " created" : "",
                 entry->persistenceWasRead() ? " read" : "");
    });
}

}  // namespace dm
