// Unsynchronised hash maps over the multi-membership lists: the map's own list keeps every
// entry in insertion order, and each bucket is a list of its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/containers/containers.h"
#include "platform/ezj/ezj.h"

namespace {

// Hashes keyed entries into buckets created on demand. An entry takes two slots per map, one for
// the map's own list and one for its bucket, and the two must be joined and left together. Adding
// checks the keys, grows the bucket array if the load limit is reached, then links both; lookups
// go through the bucket, except partial string lookups, which walk the whole list. The key belongs
// to the entry and is shared by its maps, and it is released when the entry leaves the last of
// them. The string map reuses all this by overriding hashing, comparison and key release.
constexpr int kDefaultLoad = 60;
constexpr int kMaxLoad = 100;

bool isPrime(int n) {
    if (n < 2) return false;
    for (int d = 2; d <= n / 2; ++d)
        if (n % d == 0) return false;
    return true;
}

char* copyText(const char* text) {
    size_t n = strlen(text) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy) memcpy(copy, text, n);
    return copy;
}

const char* text(uintptr_t key) { return reinterpret_cast<const char*>(key); }

}  // namespace

sMapEntry::sMapEntry(int mapMemberships) : sListEntry(2 * (mapMemberships > 0 ? mapMemberships : 1)) {}

sMapEntry::~sMapEntry() {
    // Done here and not left to the base destructor: there the object is no longer an sMapEntry,
    // the dynamic_cast in sMapInt::base_remove would fail, and the map's bookkeeping would be
    // skipped.
    removeFromAll();
    if (stringKey_ && hasKey_) delete[] const_cast<char*>(text(key_));
}

// Meant for an entry that is in no map: unlinkEntry finds the bucket by hashing the current key.
void sMapEntry::setMEKey(unsigned key) {
    if (stringKey_ && hasKey_) delete[] const_cast<char*>(text(key_));
    key_ = key;
    hasKey_ = true;
    stringKey_ = false;
}

void sMapEntry::setMEKey(const char* key) {
    if (!key) return;
    // Copied before the old key is freed, so a failed allocation leaves the old key in place.
    char* copy = copyText(key);
    if (!copy) return;
    if (stringKey_ && hasKey_) delete[] const_cast<char*>(text(key_));
    key_ = reinterpret_cast<uintptr_t>(copy);
    hasKey_ = true;
    stringKey_ = true;
}

sMapInt::sMapInt(const char* name, int buckets, int loadLimitPercent)
    : sList(name),
      bucketCount_(buckets > 0 ? buckets : 1),
      loadLimit_(loadLimitPercent > kMaxLoad || loadLimitPercent <= 0 ? kDefaultLoad : loadLimitPercent) {
    bucket_ = new (std::nothrow) sList*[bucketCount_]();
    // A count of zero makes adds and lookups return null before they hash, which would divide by
    // zero.
    if (!bucket_) bucketCount_ = 0;
}

sMapInt::~sMapInt() {
    while (NODE* n = lstFirst(&list_)) {
        auto* e = static_cast<sMapEntry*>(entryOf(n));
        unlinkEntry(e);
    }
    for (int b = 0; b < bucketCount_; ++b) delete bucket_[b];
    delete[] bucket_;
}

int sMapInt::hashMapEntry(uintptr_t key) { return static_cast<int>(key % unsigned(bucketCount_)); }
void sMapInt::deleteKey(uintptr_t) {}
// Zero means equal; the 1 says nothing about order.
int sMapInt::fKeyCmp(uintptr_t a, uintptr_t b, bool) { return a == b ? 0 : 1; }

sMapEntry* sMapInt::findInBucket(uintptr_t key) {
    if (bucketCount_ == 0) return nullptr;
    sList* b = bucket_[hashMapEntry(key)];
    if (!b) return nullptr;
    for (NODE* n = lstFirst(&b->list_); n; n = lstNext(n)) {
        auto* e = static_cast<sMapEntry*>(entryOf(n));
        if (e->hasKey_ && fKeyCmp(e->key_, key, false) == 0) return e;
    }
    return nullptr;
}

void sMapInt::expandHashArray() {
    // From 7 buckets this starts at 15, passes 15 and 16, and settles on 17.
    int count = 2 * bucketCount_ + 1;
    while (!isPrime(count)) ++count;
    auto** fresh = new (std::nothrow) sList*[count]();
    // The old array stays in use; the map only gets longer chains.
    if (!fresh) return;
    sList** old = bucket_;
    int oldCount = bucketCount_;
    bucket_ = fresh;
    // hashMapEntry divides by this count, so it must be set before the entries are hashed again.
    bucketCount_ = count;
    for (int b = 0; b < oldCount; ++b) {
        if (!old[b]) continue;
        // Popping frees the entry's bucket slot, which the add below then claims again. The map's
        // own list is not touched, so insertion order survives.
        while (sListEntry* e = old[b]->sList::base_pop()) {
            auto* me = static_cast<sMapEntry*>(e);
            int nb = hashMapEntry(me->key_);
            if (!bucket_[nb]) {
                char name[16];
                snprintf(name, sizeof name, "%d", nb);
                bucket_[nb] = new (std::nothrow) sList(name);
            }
            if (bucket_[nb]) bucket_[nb]->sList::base_addTail(me);
        }
        delete old[b];
    }
    delete[] old;
}

sMapEntry* sMapInt::addKeyed(uintptr_t key, sMapEntry* entry, bool stringKey) {
    if (!entry || bucketCount_ == 0) return nullptr;
    // The entry's own key must agree, and the key must be free.
    if (entry->hasKey_ && fKeyCmp(entry->key_, key, false) != 0) {
        errno = MAP_ERR_KEYED_OTHERWISE;
        return nullptr;
    }
    if (sMapEntry* holder = findInBucket(key)) {
        errno = holder == entry ? MAP_ERR_ALREADY_IN_MAP : MAP_ERR_KEY_IN_USE;
        return nullptr;
    }
    // Catches an entry that is on the map's list although the bucket search did not meet it.
    if (sList::base_lookup(entry)) {
        errno = MAP_ERR_ALREADY_IN_MAP;
        return nullptr;
    }
    if (!entry->hasKey_) {
        if (stringKey)
            entry->setMEKey(text(key));
        else
            entry->setMEKey(static_cast<unsigned>(key));
        // A string key needs a copy, and that allocation can fail.
        if (!entry->hasKey_) return nullptr;
    }
    // The load is measured before the new entry counts. With 7 buckets and a limit of 60, four
    // entries give 400 / 7 = 57 and the fifth goes in; five give 71, so the sixth add grows the
    // map first. Growing changes the bucket number, hence the hash comes after it.
    if (100 * lstCount(&list_) / bucketCount_ >= loadLimit_) expandHashArray();
    int b = hashMapEntry(entry->key_);
    if (!bucket_[b]) {
        char name[16];
        snprintf(name, sizeof name, "%d", b);
        bucket_[b] = new (std::nothrow) sList(name);
        if (!bucket_[b]) return nullptr;
    }
    if (!sList::base_addTail(entry)) return nullptr;
    if (!bucket_[b]->sList::base_addTail(entry)) {
        // An entry on the list but in no bucket could not be found by key, so the first link is
        // undone.
        sList::base_remove(entry);
        return nullptr;
    }
    ++entry->mapCount_;
    return entry;
}

sMapEntry* sMapInt::base_add(unsigned key, sMapEntry* entry) { return addKeyed(key, entry, false); }
sMapEntry* sMapInt::lookupKeyed(uintptr_t key) { return findInBucket(key); }
sMapEntry* sMapInt::base_lookup(unsigned key) { return lookupKeyed(key); }

// Takes an entry out of its bucket and then off the map's list. The bucket comes first because
// finding it needs the key, which is released below if this was the entry's last map.
void sMapInt::unlinkEntry(sMapEntry* e) {
    int b = e->hasKey_ ? hashMapEntry(e->key_) : -1;
    if (b >= 0 && bucket_[b] && bucket_[b]->sList::base_remove(e) && bucket_[b]->getCount() == 0) {
        delete bucket_[b];
        bucket_[b] = nullptr;
    }
    sList::base_remove(e);
    if (--e->mapCount_ <= 0) {
        e->mapCount_ = 0;
        if (e->hasKey_) {
            deleteKey(e->key_);
            e->hasKey_ = false;
            e->stringKey_ = false;
            e->key_ = 0;
        }
    }
}

int sMapInt::_removeKey(uintptr_t key) {
    sMapEntry* e = findInBucket(key);
    if (!e) return 0;
    unlinkEntry(e);
    return 1;
}

int sMapInt::removeKey(unsigned key) { return _removeKey(key); }

int sMapInt::removeKey(sMapEntry* entry) {
    // Without the membership test, an entry of some other map would lose a count here and perhaps
    // its key.
    if (!entry || !sList::base_lookup(entry)) return 0;
    unlinkEntry(entry);
    return 1;
}

sListEntry* sMapInt::base_remove(sListEntry* entry) {
    auto* me = dynamic_cast<sMapEntry*>(entry);
    // The qualified call stays in this class: a locking removeKey of a derived map would wait for
    // the semaphore its own base_remove already holds.
    if (me && me->mapCount_ > 0) return sMapInt::removeKey(me) ? entry : nullptr;
    return sList::base_remove(entry);
}

int sMapInt::removeRTTI(sListEntry* entry) { return base_remove(entry) ? 1 : 0; }

int sMapInt::getHashCount() {
    int total = 0;
    for (int b = 0; b < bucketCount_; ++b)
        if (bucket_[b]) total += bucket_[b]->getCount();
    return total;
}

sMapString::sMapString(const char* name, int buckets, int loadLimitPercent)
    : sMapInt(name, buckets, loadLimitPercent) {}

sMapString::~sMapString() {
    // The keys are strings: release them while this class's deleteKey still applies.
    while (NODE* n = lstFirst(&list_)) unlinkEntry(static_cast<sMapEntry*>(entryOf(n)));
}

// Each step computes h * 64 + character, modulo the bucket count. With 23 buckets "ab" gives 97 %
// 23 = 5, then (5 * 64 + 98) % 23 = 4. A byte of 0xc3 counts as -61; with 7 buckets the remainder
// is -5, corrected to 2.
int sMapString::hashMapEntry(uintptr_t key) {
    // Characters are signed bytes; the remainder is kept non-negative so that bytes of 0x80
    // and above (UTF-8) still land in a bucket.
    long h = 0;
    for (const char* p = text(key); *p; ++p) {
        h = (h * 64 + static_cast<signed char>(*p)) % bucketCount_;
        if (h < 0) h += bucketCount_;
    }
    return static_cast<int>(h);
}

void sMapString::deleteKey(uintptr_t key) { delete[] const_cast<char*>(text(key)); }

int sMapString::fKeyCmp(uintptr_t a, uintptr_t b, bool partial) {
    // The length is that of the first argument, so a must be a prefix of b: the stored key "ab"
    // matches a search for "abc", but not the reverse.
    if (partial) return strncmp(text(a), text(b), strlen(text(a)));
    return strcmp(text(a), text(b));
}

sMapEntry* sMapString::base_add(const char* key, sMapEntry* entry) {
    if (!key) return nullptr;
    return addKeyed(reinterpret_cast<uintptr_t>(key), entry, true);
}

sMapEntry* sMapString::base_lookup(const char* key, bool partial) {
    if (!key) return nullptr;
    if (!partial) return lookupKeyed(reinterpret_cast<uintptr_t>(key));
    // A prefix usually hashes to another bucket than the full text, so the whole list is walked.
    // The earliest inserted match wins, even if a later key is longer.
    for (NODE* n = lstFirst(&list_); n; n = lstNext(n)) {
        auto* e = static_cast<sMapEntry*>(entryOf(n));
        if (e->hasKey() && fKeyCmp(e->getMEKey(), reinterpret_cast<uintptr_t>(key), true) == 0) return e;
    }
    return nullptr;
}

int sMapString::removeKey(sMapEntry* entry) { return sMapInt::removeKey(entry); }

int sMapString::removeKey(const char* key) {
    return key ? _removeKey(reinterpret_cast<uintptr_t>(key)) : 0;
}

void sMapString::dump(int level) {
    kkprintf("sMapString %s: %d entries in %d buckets\n", getName(), getCount(), bucketCount_);
    if (level <= 0) return;
    for (NODE* n = lstFirst(&list_); n; n = lstNext(n)) {
        auto* e = static_cast<sMapEntry*>(entryOf(n));
        kkprintf("  \"%s\" -> %p\n", e->hasKey() ? text(e->getMEKey()) : "", static_cast<void*>(e));
    }
}
