// Intrusive containers: the interrupt-safe FIFO Queue, multi-membership lists and hash maps
// (unsynchronised sList/sMapInt/sMapString, and List/MapInt/MapString with a semaphore per
// container and per shared entry), over a doubly linked list library.
// Private to platform/containers/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/os.h"

// ---- doubly linked list library ----
extern "C" {

struct NODE {
    NODE* next;
    NODE* previous;
};
// node.next is the first node, node.previous the last.
struct LIST {
    NODE node;
    int count;
};

void lstInit(LIST* list);
void lstAdd(LIST* list, NODE* node);
void lstInsert(LIST* list, NODE* previous, NODE* node);
void lstDelete(LIST* list, NODE* node);
NODE* lstFirst(LIST* list);
NODE* lstLast(LIST* list);
NODE* lstNext(NODE* node);
NODE* lstPrevious(NODE* node);
int lstCount(LIST* list);

}  // extern "C"

// Errors left in errno by the maps.
enum {
    MAP_ERR_KEY_IN_USE = 228,       // another entry has the key
    MAP_ERR_KEYED_OTHERWISE = 229,  // the entry already has another key
    MAP_ERR_ALREADY_IN_MAP = 230,
};

// ---- Queue ----
enum { QUEUE_ADD_AT_HEAD = 1, QUEUE_ADD_AT_TAIL = 0 };
enum { QE_QUEUED = 123, QE_REMOVED = -123, QE_DESTROYED = 0xDEAD };

class QueueEntry {
public:
    QueueEntry() = default;
    virtual ~QueueEntry();
    virtual void modTest(int level);
    virtual void dump(int level);
    int queueState() const { return state_; }

private:
    friend class Queue;
    QueueEntry* next_ = nullptr;
    uint32_t word_ = 0;
    int state_ = 0;
};

class Queue {
public:
    explicit Queue(const char* name);   // the name is kept, not copied
    virtual ~Queue();
    virtual void modTest(int level);
    virtual void dump(int level);
    virtual int validate(QueueEntry* entry, int depth);

    QueueEntry* base_add(QueueEntry* entry, int where);
    // QUEUE_HEAD removes the head; any other entry is searched for.
    QueueEntry* base_pop(QueueEntry* entry);
    QueueEntry* base_peek();
    int getCount() const { return count_; }
    const char* getName() const { return name_; }

    static QueueEntry* const QUEUE_HEAD;

private:
    const char* name_;
    QueueEntry* head_ = nullptr;
    QueueEntry* tail_ = nullptr;
    int count_ = 0;
};

template <typename T>
class QueueTemplate : public Queue {
public:
    explicit QueueTemplate(const char* name) : Queue(name) {}
    T* add(T* entry, int where) { return static_cast<T*>(base_add(entry, where)); }
    T* push(T* entry) { return static_cast<T*>(base_add(entry, QUEUE_ADD_AT_HEAD)); }
    T* pop() { return static_cast<T*>(base_pop(QUEUE_HEAD)); }
    T* pop(T* entry) { return static_cast<T*>(base_pop(entry)); }
    T* peek() { return static_cast<T*>(base_peek()); }
};

// ---- multi-membership lists ----
class sList;
enum { SLE_ADDED = 123, SLE_REMOVED = -123 };

class sListEntry {
public:
    explicit sListEntry(int memberships);
    virtual ~sListEntry();
    sListEntry(const sListEntry&) = delete;   // the slots belong to one entry
    sListEntry& operator=(const sListEntry&) = delete;
    virtual bool isEmpty() const;   // member of no list
    virtual void modTest(int level);
    virtual void dumpLists(sList* list, int level);
    virtual void dump(int level);
    int listState() const { return state_; }

    // One link slot per membership.
    struct Slot {
        NODE node;
        uintptr_t owner;   // the owning list's address; bit 0 marks the array's last slot
        sListEntry* entry;
    };

protected:
    friend class sList;
    friend class sMapInt;
    // Leaves every container; each destructor level calls it while the entry is still whole.
    void removeFromAll();
    Slot* slotFor(const sList* list);
    Slot* freeSlot();
    int slotCount() const { return slots_; }
    Slot* slot(int k) { return &slot_[k]; }

private:
    Slot* slot_;
    int slots_;
    int state_ = SLE_REMOVED;
};

class sList {
public:
    explicit sList(const char* name);
    virtual ~sList();
    sList(const sList&) = delete;
    sList& operator=(const sList&) = delete;
    virtual sListEntry* base_getFirst();
    virtual sListEntry* base_pop();
    virtual sListEntry* base_pop(sListEntry* entry);
    virtual sListEntry* base_peek();
    virtual sListEntry* base_getNext();
    virtual sListEntry* base_getLast();
    virtual sListEntry* base_addTail(sListEntry* entry);
    virtual sListEntry* base_add(sListEntry* entry);
    virtual sListEntry* base_lookup(sListEntry* entry);
    virtual sListEntry* base_remove(sListEntry* entry);
    virtual int getCount();
    virtual void doneIterating();
    virtual int depth();
    virtual bool isEmpty();
    virtual const char* getName();
    virtual void modTest(int level);
    virtual void dump(int level);

protected:
    friend class sMapInt;
    static sListEntry* entryOf(NODE* node);
    NODE* cursor_ = nullptr;
    LIST list_;
    char* name_ = nullptr;
    int iteratingTask_ = 0;
};

// ---- hash maps ----
class sMapEntry : public sListEntry {
public:
    explicit sMapEntry(int mapMemberships);
    ~sMapEntry() override;
    virtual void setMEKey(unsigned key);
    virtual void setMEKey(const char* key);   // copies; null sets no key
    virtual uintptr_t getMEKey() const { return key_; }
    virtual int getMapCount() const { return mapCount_; }
    bool hasKey() const { return hasKey_; }

private:
    friend class sMapInt;
    uintptr_t key_ = 0;
    bool hasKey_ = false;
    bool stringKey_ = false;
    int mapCount_ = 0;
};

// Keys travel as words: the integer itself, or the address of the string.
class sMapInt : public sList {
public:
    sMapInt(const char* name, int buckets, int loadLimitPercent);
    ~sMapInt() override;
    sMapEntry* base_add(unsigned key, sMapEntry* entry);
    sMapEntry* base_lookup(unsigned key);
    virtual int removeKey(unsigned key);
    virtual int removeKey(sMapEntry* entry);
    sListEntry* base_remove(sListEntry* entry) override;
    virtual int getHashCount();
    virtual int removeRTTI(sListEntry* entry);
    int bucketCount() const { return bucketCount_; }
    int bucketOf(uintptr_t key) { return hashMapEntry(key); }

protected:
    virtual int _removeKey(uintptr_t key);
    virtual int hashMapEntry(uintptr_t key);
    virtual void deleteKey(uintptr_t key);
    virtual int fKeyCmp(uintptr_t a, uintptr_t b, bool partial);
    sMapEntry* addKeyed(uintptr_t key, sMapEntry* entry, bool stringKey);
    sMapEntry* lookupKeyed(uintptr_t key);
    sMapEntry* findInBucket(uintptr_t key);
    void expandHashArray();
    void unlinkEntry(sMapEntry* entry);
    using sList::base_add;
    using sList::base_lookup;

    sList** bucket_;
    int bucketCount_;
    int loadLimit_;
};

class sMapString : public sMapInt {
public:
    sMapString(const char* name, int buckets, int loadLimitPercent);
    ~sMapString() override;
    void dump(int level) override;
    int removeKey(sMapEntry* entry) override;
    int removeKey(unsigned) override { return 0; }   // string maps have no integer keys
    virtual int removeKey(const char* key);
    sMapEntry* base_add(const char* key, sMapEntry* entry);
    // partial: the first entry, in insertion order, whose key is a prefix of `key`.
    sMapEntry* base_lookup(const char* key, bool partial = false);
    sMapEntry* partial_lookup(const char* key) { return base_lookup(key, true); }

protected:
    int hashMapEntry(uintptr_t key) override;
    void deleteKey(uintptr_t key) override;
    int fKeyCmp(uintptr_t a, uintptr_t b, bool partial) override;
};

// ---- synchronised containers ----
// Container before entry, everywhere. An entry of one membership has no semaphore: its
// container's semaphore guards it.
class ListEntry : public sListEntry {
public:
    explicit ListEntry(int memberships);
    ~ListEntry() override;
    SEM_ID entrySem() const { return sem_; }

private:
    SEM_ID sem_ = nullptr;
};

class MapEntry : public sMapEntry {
public:
    explicit MapEntry(int mapMemberships);
    ~MapEntry() override;
    SEM_ID entrySem() const { return sem_; }

private:
    SEM_ID sem_ = nullptr;
};

class List : public sList {
public:
    explicit List(const char* name);
    ~List() override;
    // One walk at a time: a second getFirst while a walk is open finds nothing. A walk ends
    // when it runs off the end or at doneIterating.
    sListEntry* base_getFirst() override;
    sListEntry* base_getNext() override;
    sListEntry* base_pop() override;
    sListEntry* base_pop(sListEntry* entry) override;
    sListEntry* base_peek() override;
    sListEntry* base_getLast() override;
    sListEntry* base_addTail(sListEntry* entry) override;
    sListEntry* base_add(sListEntry* entry) override;
    sListEntry* base_lookup(sListEntry* entry) override;
    sListEntry* base_remove(sListEntry* entry) override;
    int getCount() override;
    void doneIterating() override;

private:
    SEM_ID sem_;
};

class MapInt : public sMapInt {
public:
    MapInt(const char* name, int buckets, int loadLimitPercent);
    ~MapInt() override;
    sMapEntry* base_add(unsigned key, MapEntry* entry);
    sMapEntry* base_lookup(unsigned key);
    int removeKey(unsigned key) override;
    int removeKey(sMapEntry* entry) override;
    sListEntry* base_remove(sListEntry* entry) override;
    int removeRTTI(sListEntry* entry) override;
    int getCount() override;
    // While set, lookups find nothing.
    void setLookupDisabled(bool disabled) { lookupDisabled_ = disabled; }

private:
    SEM_ID sem_;
    bool lookupDisabled_ = false;
};

class MapString : public sMapString {
public:
    MapString(const char* name, int buckets, int loadLimitPercent);
    ~MapString() override;
    sMapEntry* base_add(const char* key, MapEntry* entry);
    sMapEntry* base_lookup(const char* key, bool partial = false);
    int removeKey(const char* key) override;
    int removeKey(sMapEntry* entry) override;
    sListEntry* base_remove(sListEntry* entry) override;
    int removeRTTI(sListEntry* entry) override;
    int getCount() override;

private:
    SEM_ID sem_;
};

// Walks a List and always ends the walk, also when the caller leaves the loop early.
class ListWalk {
public:
    explicit ListWalk(sList& list) : list_(list), current_(list.base_getFirst()) {}
    ~ListWalk() {
        if (current_) list_.doneIterating();
    }
    ListWalk(const ListWalk&) = delete;
    ListWalk& operator=(const ListWalk&) = delete;
    sListEntry* current() const { return current_; }
    sListEntry* next() { return current_ = list_.base_getNext(); }

private:
    sList& list_;
    sListEntry* current_;
};
