// The key tables of the data manager and the `Dm` singleton. Private to config/dm: the
// persistent key store derives its table and entries from the classes here.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "config/dm/dm.h"
#include "config/dm/dm_key_index.h"
#include "config/dm/dm_lock.h"

namespace dm {

// Sets errno and answers -1: the common tail of every failing call.
int fail(int code);

// One key: its callbacks, storage context and the recorded length of each element. Laid out
// in one cache line: a get touches nothing else of the table but the index slot.
class alignas(64) KeyInfoEntry {
public:
    enum SetResult { kChanged = 0, kUnchanged = 1, kFailed = 2 };

    explicit KeyInfoEntry(uint32_t key) : key_(key) {}
    virtual ~KeyInfoEntry() {
        if (count_ > 1) delete[] lengths_.many;
    }
    KeyInfoEntry(const KeyInfoEntry&) = delete;
    KeyInfoEntry& operator=(const KeyInfoEntry&) = delete;

    // Entries of one cache line come from packed blocks, so the table's working set stays
    // small; larger derived entries use the ordinary heap.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, size_t size) noexcept;

    void setCallbacks(DmAccessFn get, DmAccessFn set, DmValidateFn validate, void* context,
                      uint32_t maxSize);

    // Gives every element the initial value; 0 or -1.
    virtual int dmCreate(const void* initial, uint32_t initialLength, uint32_t resetType,
                         uint32_t count);
    // 0 when the validator accepts, else -1 (no validator: S_dm_NO_VALIDATOR).
    virtual int dmValidate(const void* value);
    // The validator's answer as a write sees it: only -1 refuses.
    int validateForWrite(const void* value) const;
    virtual SetResult dmSet(const void* value, uint32_t length, uint32_t index, bool compare);
    // The recorded length of the element, or -1.
    virtual int dmGet(void* buffer, uint32_t length, uint32_t index);
    // 0 or -1; *changed tells whether the element was written.
    virtual int dmIncrement(int32_t amount, uint32_t index, bool* changed);

    bool wasCreated() const { return created_; }
    bool persistenceWasRead() const { return persistenceRead_; }
    void setCreated() { created_ = true; }
    void setPersistenceRead() { persistenceRead_ = true; }

    uint32_t key() const { return key_; }
    uint32_t count() const { return count_; }
    uint32_t maxSize() const { return maxSize_; }
    uint32_t length(uint32_t index) const { return lengths()[index]; }
    void* context() const { return context_; }
    bool hasValidator() const { return validate_ != nullptr; }
    bool hasGetter() const { return get_ != nullptr; }

protected:
    void setCount(uint32_t count) {
        if (count_ > 1) delete[] lengths_.many;
        count_ = static_cast<uint8_t>(count);
        if (count > 1) lengths_.many = new uint32_t[count]();
        else lengths_.one = 0;
    }
    void recordLength(uint32_t index, uint32_t length) { lengths()[index] = length; }
    uint32_t* lengths() { return count_ > 1 ? lengths_.many : &lengths_.one; }
    const uint32_t* lengths() const { return count_ > 1 ? lengths_.many : &lengths_.one; }
    int callGet(void* buffer, uint32_t length, uint32_t index) const;
    int callSet(const void* value, uint32_t length, uint32_t index) const;

private:
    uint32_t key_;
    uint32_t maxSize_ = 0;
    DmAccessFn get_ = nullptr;
    DmAccessFn set_ = nullptr;
    DmValidateFn validate_ = nullptr;
    void* context_ = nullptr;
    // Most keys have one element: its length lives in the entry itself.
    union {
        uint32_t one;
        uint32_t* many;
    } lengths_{};
    uint8_t count_ = 0;
    bool created_ = false;
    bool persistenceRead_ = false;
};

// A table of keys. The save operations do nothing for the plain table; the persistent table
// overrides them.
class KeyInfoMap {
public:
    explicit KeyInfoMap(const char* name) : name_(name) {}
    virtual ~KeyInfoMap();
    KeyInfoMap(const KeyInfoMap&) = delete;
    KeyInfoMap& operator=(const KeyInfoMap&) = delete;

    KeyInfoEntry* lookup(uint32_t key) const { return map_.find(key); }
    bool add(std::unique_ptr<KeyInfoEntry> entry);
    bool removeKey(uint32_t key);
    virtual std::unique_ptr<KeyInfoEntry> allocEntry(uint32_t key);

    virtual void initiateSave() {}
    virtual int save() { return 0; }
    virtual void setMapDirty() {}
    virtual bool saveIsNeeded() const { return false; }
    virtual void modTest() const;

    const char* name() const { return name_; }
    size_t size() const { return map_.size(); }
    template <class Fn>
    void forEach(Fn fn) const {
        map_.forEach([&](uint32_t, KeyInfoEntry* entry) { fn(*entry); });
    }

private:
    const char* name_;
    KeyIndex<KeyInfoEntry> map_;  // owns its entries
};

// The table for keys with bit 31, made once by each new data manager; the one place where
// the persistent store puts its own table.
std::unique_ptr<KeyInfoMap> makePersistentTable(uint32_t startType, uint32_t imageKind);

}  // namespace dm

// A batch of operations, each bound to the caller's buffer.
struct DmListEntry {
    uint32_t key;
    void* buffer;
    uint32_t length;
    uint32_t index;
    int result;
};
struct DmList {
    std::vector<DmListEntry> entries;
};

namespace dm {

class Dm {
public:
    Dm(uint32_t startType, uint32_t imageKind);
    ~Dm();

    // The instance, or null (errno S_dm_NOT_INITIALIZED) before dmInit.
    static Dm* get();
    static void install(Dm* dm);

    DmLock& lock() { return lock_; }
    KeyInfoMap& tableFor(uint32_t key) { return key & DM_KEY_PERSISTENT ? *persKeys_ : *keys_; }
    // The created entry of a key (lock held), or null with errno S_dm_NO_KEY.
    KeyInfoEntry* findCreated(uint32_t key);

    int dmCreate(uint32_t key, DmAccessFn get, DmAccessFn set, DmValidateFn validate,
                 const void* initial, uint32_t initialLength, void* context, uint32_t count,
                 uint32_t maximum);
    int dmSet(uint32_t key, const void* value, uint32_t length, uint32_t index);
    int dmGet(uint32_t key, void* buffer, uint32_t length, uint32_t index);
    int dmValidate(uint32_t key, const void* value);
    int dmIncrement(uint32_t key, int32_t amount, uint32_t index);
    int dmDestroy(uint32_t key);

    int listCreate(DmList** list);
    int listAdd(DmList* list, uint32_t key, void* buffer, uint32_t length, uint32_t index);
    int listSet(DmList* list, uint32_t* count);
    int listGet(DmList* list, uint32_t* count);
    int listDestroy(DmList* list);

    // Raises the change record of a changed element; the number of records queued.
    int raiseChange(uint32_t key, uint32_t index, const void* value);
    void noteChanged(uint32_t key);

    uint32_t resetType() const { return resetType_; }
    // A cold reset decided after the start (deferred request, or at run time).
    void setResetType(uint32_t type) { resetType_ = type; }
    uint32_t imageKind() const { return imageKind_; }
    void modTest() const;

private:
    uint32_t resetType_;
    uint32_t imageKind_;
    DmLock lock_;
    std::unique_ptr<KeyInfoMap> keys_;
    std::unique_ptr<KeyInfoMap> persKeys_;
    std::unordered_set<DmList*> lists_;
};

}  // namespace dm
