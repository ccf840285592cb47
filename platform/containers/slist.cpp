// Unsynchronised multi-membership lists: each membership of an entry uses one of its slots.
#include <cstring>
#include <new>

#include "platform/containers/container_log.h"
#include "platform/containers/containers.h"
#include "platform/ezj/ezj.h"

namespace {

// Threads entries onto lists through slots held by the entry itself, so joining a list allocates
// nothing. A slot carries the list node, a pointer back to its entry and the owning list; a null
// owner means the slot is free. Adding claims a free slot and removing releases it, and a dying
// entry first leaves the lists that own its slots. The lists never delete entries. Each list has
// one cursor, so two walks of the same list would disturb each other.
constexpr uintptr_t kLastSlotBit = 1;

// List objects are aligned, which leaves bit 0 of their address free to mark the last slot; it
// must be masked off before the value serves as a pointer.
sList* ownerOf(const sListEntry::Slot& s) { return reinterpret_cast<sList*>(s.owner & ~kLastSlotBit); }

}  // namespace

sListEntry::sListEntry(int memberships) : slots_(memberships > 0 ? memberships : 1) {
    slot_ = new (std::nothrow) Slot[slots_]();
    if (!slot_) {
        // With no slots the loops over them do nothing, and adding the entry to a list returns
        // null.
        slots_ = 0;
        return;
    }
    for (int k = 0; k < slots_; ++k) slot_[k].entry = this;
    slot_[slots_ - 1].owner = kLastSlotBit;
}

sListEntry::~sListEntry() {
    removeFromAll();
    delete[] slot_;
}

void sListEntry::removeFromAll() {
    // Maps first: their removal also takes the entry out of their buckets.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < slots_; ++k) {
            sList* owner = ownerOf(slot_[k]);
            if (!owner) continue;
            bool isMap = dynamic_cast<sMapInt*>(owner) != nullptr;
            if (pass == 0 && !isMap) continue;
            owner->base_remove(this);
            // If the virtual removal returned without releasing the slot, the plain list version
            // does it, so no list keeps a node in memory about to be freed.
            if (ownerOf(slot_[k]) == owner) owner->sList::base_remove(this);
        }
    }
}

bool sListEntry::isEmpty() const {
    for (int k = 0; k < slots_; ++k)
        if (ownerOf(slot_[k])) return false;
    return true;
}

void sListEntry::modTest(int) {}

void sListEntry::dumpLists(sList* list, int) {
    for (int k = 0; k < slots_; ++k)
        if (sList* owner = ownerOf(slot_[k]); owner && (!list || owner == list))
            kkprintf("  entry %p in list %s\n", static_cast<void*>(this), owner->getName());
}

void sListEntry::dump(int level) {
    kkprintf("sListEntry %p state %d slots %d\n", static_cast<void*>(this), state_, slots_);
    if (level > 0) dumpLists(nullptr, level - 1);
}

sListEntry::Slot* sListEntry::slotFor(const sList* list) {
    for (int k = 0; k < slots_; ++k)
        if (ownerOf(slot_[k]) == list) return &slot_[k];
    return nullptr;
}

sListEntry::Slot* sListEntry::freeSlot() { return slotFor(nullptr); }

sList::sList(const char* name) {
    lstInit(&list_);
    if (!name) {
        containerFault(LOG_LIST_NO_NAME, "");
        name = "";
    }
    size_t n = strlen(name) + 1;
    name_ = new (std::nothrow) char[n];
    if (!name_)
        containerFault(LOG_LIST_NAME_MEMORY, name);
    else
        memcpy(name_, name, n);
}

// Releases the slots of entries that may outlive the list, so that none names a dead owner.
sList::~sList() {
    while (NODE* n = lstFirst(&list_)) sList::base_remove(entryOf(n));
    delete[] name_;
}

sListEntry* sList::entryOf(NODE* node) {
    // The cast relies on the node lying at the very start of its slot.
    return node ? reinterpret_cast<sListEntry::Slot*>(node)->entry : nullptr;
}

sListEntry* sList::base_getFirst() {
    NODE* n = lstFirst(&list_);
    // The cursor runs one entry ahead, so the caller may remove the entry just returned and still
    // go on.
    cursor_ = n ? lstNext(n) : nullptr;
    return entryOf(n);
}

sListEntry* sList::base_getNext() {
    NODE* n = cursor_;
    if (n) cursor_ = lstNext(n);
    return entryOf(n);
}

sListEntry* sList::base_peek() { return entryOf(lstFirst(&list_)); }

sListEntry* sList::base_getLast() {
    // A walk in progress ends at its next step.
    cursor_ = nullptr;
    return entryOf(lstLast(&list_));
}

sListEntry* sList::base_pop() {
    sListEntry* e = entryOf(lstFirst(&list_));
    return e ? sList::base_remove(e) : nullptr;
}

sListEntry* sList::base_pop(sListEntry* entry) { return sList::base_remove(entry); }

sListEntry* sList::base_addTail(sListEntry* entry) {
    // The same list twice is refused; so is an entry whose slots are all taken.
    if (!entry || entry->slotFor(this)) return nullptr;
    sListEntry::Slot* s = entry->freeSlot();
    if (!s) return nullptr;
    s->owner = reinterpret_cast<uintptr_t>(this) | (s->owner & kLastSlotBit);
    lstAdd(&list_, &s->node);
    entry->state_ = SLE_ADDED;
    return entry;
}

sListEntry* sList::base_add(sListEntry* entry) { return sList::base_addTail(entry); }

sListEntry* sList::base_lookup(sListEntry* entry) {
    return entry && entry->slotFor(this) ? entry : nullptr;
}

sListEntry* sList::base_remove(sListEntry* entry) {
    if (!entry) return nullptr;
    sListEntry::Slot* s = entry->slotFor(this);
    if (!s) return nullptr;
    // Must come before lstDelete, while the node's link to its successor still holds.
    if (cursor_ == &s->node) cursor_ = lstNext(cursor_);
    entry->state_ = SLE_REMOVED;
    s->owner &= kLastSlotBit;
    lstDelete(&list_, &s->node);
    return entry;
}

int sList::getCount() { return lstCount(&list_); }
void sList::doneIterating() {
    cursor_ = nullptr;
    iteratingTask_ = 0;
}
int sList::depth() { return lstCount(&list_); }
bool sList::isEmpty() { return lstCount(&list_) == 0; }
const char* sList::getName() { return name_ ? name_ : ""; }
void sList::modTest(int) {}

void sList::dump(int level) {
    kkprintf("sList %s: %d entries\n", getName(), lstCount(&list_));
    if (level <= 0) return;
    for (NODE* n = lstFirst(&list_); n; n = lstNext(n)) entryOf(n)->dump(level - 1);
}
