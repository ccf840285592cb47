// Lists and maps shared between tasks: the container's semaphore, then the entry's.
#include "platform/containers/container_log.h"
#include "platform/containers/containers.h"

namespace {

// Wraps the plain lists and maps so that several tasks can share them. An operation takes the
// container's semaphore, then that of the entry if one is passed and has its own, runs the
// unsynchronised base version and gives both back. Calls made under the lock name the base class
// explicitly, since these semaphores are not recursive and a second take by the same task would
// block for good. Destructors retire the semaphore first and unlink afterwards. If a semaphore
// cannot be taken, the fault is logged and the operation returns null or zero.
SEM_ID semOfEntry(sListEntry* e) {
    if (auto* le = dynamic_cast<ListEntry*>(e)) return le->entrySem();
    if (auto* me = dynamic_cast<MapEntry*>(e)) return me->entrySem();
    return nullptr;
}

uint32_t entryTakeCode(sListEntry* e) {
    return dynamic_cast<MapEntry*>(e) ? LOG_MAPENTRY_TAKE : LOG_LISTENTRY_TAKE;
}

// Takes the container's semaphore and then the entry's; gives them back in reverse order.
class Locked {
public:
    Locked(SEM_ID container, uint32_t code, const char* name, sListEntry* entry = nullptr)
        : container_(container) {
        // Container first, entry second, is the order to keep: two tasks taking the same pair in
        // opposite orders could wait for each other for ever.
        if (semTake(container_, WAIT_FOREVER) != OK) {
            containerFault(code, name);
            container_ = nullptr;
            return;
        }
        entry_ = semOfEntry(entry);
        if (entry_ && semTake(entry_, WAIT_FOREVER) != OK) {
            containerFault(entryTakeCode(entry), name);
            entry_ = nullptr;
            semGive(container_);
            // A null container makes the guard test false and leaves the destructor nothing to
            // give back.
            container_ = nullptr;
        }
    }
    ~Locked() {
        if (entry_) semGive(entry_);
        if (container_) semGive(container_);
    }
    explicit operator bool() const { return container_ != nullptr; }

private:
    SEM_ID container_;
    SEM_ID entry_ = nullptr;
};

// Destroys a container's semaphore after taking it, so that no operation is left inside.
void retire(SEM_ID& sem, uint32_t code, const char* name) {
    if (!sem) return;
    if (semTake(sem, WAIT_FOREVER) != OK) {
        containerFault(code, name);
        // The semaphore is kept here, since it was never obtained and another task may hold it.
        return;
    }
    semDelete(sem);
    sem = nullptr;
}

// An entry with a single membership is covered by the semaphore of its one container; from two on,
// operations in different containers can touch its slots at once.
SEM_ID entrySemFor(int memberships) { return memberships >= 2 ? semBCreate(0, SEM_FULL) : nullptr; }

}  // namespace

ListEntry::ListEntry(int memberships) : sListEntry(memberships), sem_(entrySemFor(memberships)) {}

ListEntry::~ListEntry() {
    if (sem_) {
        if (semTake(sem_, WAIT_FOREVER) != OK) {
            containerFault(LOG_LISTENTRY_DESTROY_TAKE, "");
            return;
        }
        semDelete(sem_);
        // Cleared before removeFromAll, because each container's base_remove asks for the entry's
        // semaphore and would otherwise use a deleted one.
        sem_ = nullptr;
    }
    removeFromAll();   // each container's own removal takes its semaphore
}

MapEntry::MapEntry(int mapMemberships) : sMapEntry(mapMemberships), sem_(entrySemFor(mapMemberships)) {}

MapEntry::~MapEntry() {
    if (sem_) {
        if (semTake(sem_, WAIT_FOREVER) != OK) {
            containerFault(LOG_MAPENTRY_DESTROY_TAKE, "");
            // Leaves only this body: ~sMapEntry still calls removeFromAll.
            return;
        }
        semDelete(sem_);
        sem_ = nullptr;
    }
    removeFromAll();
}

// ---- List ----
List::List(const char* name) : sList(name), sem_(semBCreate(0, SEM_FULL)) {}

// With the list's semaphore retired, the entries are unlinked by hand under their own semaphores,
// since a shared entry may be in use through another container. ~sList then finds the list empty.
List::~List() {
    retire(sem_, LOG_LIST_DESTROY_TAKE, getName());
    while (NODE* n = lstFirst(&list_)) {
        sListEntry* e = entryOf(n);
        SEM_ID es = semOfEntry(e);
        if (es) semTake(es, WAIT_FOREVER);
        sList::base_remove(e);
        if (es) semGive(es);
    }
}

sListEntry* List::base_getFirst() {
    Locked l(sem_, LOG_LIST_TAKE, getName());
    // A walk that is open, even one by the same task, makes this return null, just as an empty
    // list does. The walk must reach its end or be closed with doneIterating before another can
    // start.
    if (!l || iteratingTask_ != 0) return nullptr;
    sListEntry* e = sList::base_getFirst();
    iteratingTask_ = e ? taskIdSelf() : 0;
    return e;
}

sListEntry* List::base_getNext() {
    Locked l(sem_, LOG_LIST_TAKE, getName());
    if (!l) return nullptr;
    sListEntry* e = sList::base_getNext();
    // Reaching the end closes the walk, so a full loop needs no doneIterating.
    if (!e) iteratingTask_ = 0;
    return e;
}

void List::doneIterating() {
    Locked l(sem_, LOG_LIST_TAKE, getName());
    if (l) sList::doneIterating();
}

// Expands to the guard and the return, so it has to be the whole function body. The result is
// computed before the guard's destructor gives the semaphores back. The call passed in must be a
// qualified sList one.
#define LOCKED_CALL(call, entry)                              \
    Locked l(sem_, LOG_LIST_TAKE, getName(), entry);          \
    return l ? call : nullptr

sListEntry* List::base_pop() {
    Locked l(sem_, LOG_LIST_TAKE, getName());
    if (!l) return nullptr;
    sListEntry* e = sList::base_peek();
    if (!e) return nullptr;
    // The entry is known only once the list is held, so the guard could not take this semaphore;
    // it is taken here in the same order.
    SEM_ID es = semOfEntry(e);
    if (es) semTake(es, WAIT_FOREVER);
    sList::base_remove(e);
    if (es) semGive(es);
    return e;
}

sListEntry* List::base_pop(sListEntry* e) { LOCKED_CALL(sList::base_remove(e), e); }
sListEntry* List::base_peek() { LOCKED_CALL(sList::base_peek(), nullptr); }
sListEntry* List::base_getLast() { LOCKED_CALL(sList::base_getLast(), nullptr); }
sListEntry* List::base_addTail(sListEntry* e) { LOCKED_CALL(sList::base_addTail(e), e); }
sListEntry* List::base_add(sListEntry* e) { LOCKED_CALL(sList::base_addTail(e), e); }
sListEntry* List::base_lookup(sListEntry* e) { LOCKED_CALL(sList::base_lookup(e), e); }
sListEntry* List::base_remove(sListEntry* e) { LOCKED_CALL(sList::base_remove(e), e); }
#undef LOCKED_CALL

int List::getCount() {
    Locked l(sem_, LOG_LIST_TAKE, getName());
    return l ? sList::getCount() : 0;
}

// ---- MapInt ----
MapInt::MapInt(const char* name, int buckets, int loadLimitPercent)
    : sMapInt(name, buckets, loadLimitPercent), sem_(semBCreate(0, SEM_FULL)) {}

// Only the semaphore goes here; ~sMapInt then unlinks the entries and frees the buckets.
MapInt::~MapInt() { retire(sem_, LOG_MAPINT_DESTROY_TAKE, getName()); }

sMapEntry* MapInt::base_add(unsigned key, MapEntry* e) {
    Locked l(sem_, LOG_MAPINT_TAKE, getName(), e);
    return l ? sMapInt::base_add(key, e) : nullptr;
}

sMapEntry* MapInt::base_lookup(unsigned key) {
    Locked l(sem_, LOG_MAPINT_TAKE, getName());
    // While lookups are disabled a stored key looks missing, yet adding, removing and counting
    // still work. The flag is read under the semaphore.
    return l && !lookupDisabled_ ? sMapInt::base_lookup(key) : nullptr;
}

int MapInt::removeKey(unsigned key) {
    Locked l(sem_, LOG_MAPINT_TAKE, getName());
    return l ? sMapInt::removeKey(key) : 0;
}

int MapInt::removeKey(sMapEntry* e) {
    Locked l(sem_, LOG_MAPINT_TAKE, getName(), e);
    return l ? sMapInt::removeKey(e) : 0;
}

// sListEntry::removeFromAll arrives here when a member is destroyed, so that path is locked too.
sListEntry* MapInt::base_remove(sListEntry* e) {
    Locked l(sem_, LOG_MAPINT_TAKE, getName(), e);
    return l ? sMapInt::base_remove(e) : nullptr;
}

// Takes no semaphore itself because base_remove does; holding it here would block that call.
int MapInt::removeRTTI(sListEntry* e) { return base_remove(e) ? 1 : 0; }

int MapInt::getCount() {
    Locked l(sem_, LOG_MAPINT_TAKE, getName());
    return l ? sMapInt::getCount() : 0;
}

// ---- MapString ----
MapString::MapString(const char* name, int buckets, int loadLimitPercent)
    : sMapString(name, buckets, loadLimitPercent), sem_(semBCreate(0, SEM_FULL)) {}

// ~sMapString unlinks the entries afterwards, while the string hash and key release are still in
// force.
MapString::~MapString() { retire(sem_, LOG_MAPSTRING_DESTROY_TAKE, getName()); }

sMapEntry* MapString::base_add(const char* key, MapEntry* e) {
    Locked l(sem_, LOG_MAPSTRING_TAKE, getName(), e);
    // A null key is turned away by the base version, after the semaphores are taken.
    return l ? sMapString::base_add(key, e) : nullptr;
}

sMapEntry* MapString::base_lookup(const char* key, bool partial) {
    Locked l(sem_, LOG_MAPSTRING_TAKE, getName());
    return l ? sMapString::base_lookup(key, partial) : nullptr;
}

int MapString::removeKey(const char* key) {
    Locked l(sem_, LOG_MAPSTRING_TAKE, getName());
    return l ? sMapString::removeKey(key) : 0;
}

int MapString::removeKey(sMapEntry* e) {
    Locked l(sem_, LOG_MAPSTRING_TAKE, getName(), e);
    return l ? sMapString::removeKey(e) : 0;
}

sListEntry* MapString::base_remove(sListEntry* e) {
    Locked l(sem_, LOG_MAPSTRING_TAKE, getName(), e);
    return l ? sMapString::base_remove(e) : nullptr;
}

int MapString::removeRTTI(sListEntry* e) { return base_remove(e) ? 1 : 0; }

int MapString::getCount() {
    Locked l(sem_, LOG_MAPSTRING_TAKE, getName());
    return l ? sMapString::getCount() : 0;
}
