// The persistent key table: element copies, restore at create, and the store file.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/dm/dm_pers.h"
#include "config/ciphers/ciphers.h"
#include "config/sfs/sfs.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"

namespace dm {

const char* cDM_PERSISTENCE_FILE = "/sfs/dm";
const char* cDM_SFS_MNT = "/sfs/*";

namespace {

// The longest store file read: an enciphered one has exactly capacity + 1 bytes.
constexpr size_t kReadLimit = kStoreCapacity + 2;

uint32_t typeOf(uint32_t key) { return key & DM_KEY_TYPE_MASK; }

}  // namespace

// The logging manager is not part of every image; errors go to the console, with their code.
#define PERS_ERROR(code, ...)                           \
    do {                                                \
        kkprintf("ERROR 0x%08x ", unsigned(code));      \
        kkprintf(__VA_ARGS__);                          \
    } while (0)

// ---- entries ----

PersKeyInfo::~PersKeyInfo() {
    if (map_) map_->adjustStoredSize(-long(recordSize(copies_)));
}

void PersKeyInfo::takeStored(std::vector<std::vector<uint8_t>> elements) {
    const long before = long(recordSize(copies_));
    copies_ = std::move(elements);
    setCount(uint32_t(copies_.size()));
    for (uint32_t i = 0; i < copies_.size(); ++i) recordLength(i, uint32_t(copies_[i].size()));
    map_->adjustStoredSize(long(recordSize(copies_)) - before);
}

void PersKeyInfo::replaceCopy(uint32_t index, const void* value, uint32_t length) {
    std::vector<uint8_t>& copy = copies_[index];
    map_->adjustStoredSize(long(length) - long(copy.size()));
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    if (length) copy.assign(bytes, bytes + length);
    else copy.clear();
}

KeyInfoEntry::SetResult PersKeyInfo::dmSet(const void* value, uint32_t length, uint32_t index,
                                           bool compare) {
    if (index < copies_.size() && value) {
        // A write that the store could not hold is refused here, where the caller sees it,
        // rather than lost at the next save.
        const size_t after = map_->storedSize() + length - copies_[index].size();
        if (length > copies_[index].size() && after > map_->capacity()) {
            PERS_ERROR(S_dm_TOO_LONG, "dm: key 0x%08x: %u bytes do not fit the store (%zu of %u)\n",
                       key(), length, after, map_->capacity());
            errno = S_dm_TOO_LONG;
            return kFailed;
        }
    }
    const SetResult r = KeyInfoEntry::dmSet(value, length, index, compare);
    if (r == kChanged && index < copies_.size()) keepHeld(index, value, length);
    return r;
}

void PersKeyInfo::keepHeld(uint32_t index, const void* asked, uint32_t length) {
    if (secret_) {
        replaceCopy(index, nullptr, 0);
        return;
    }
    if (map_->keepsWritten(key())) {
        replaceCopy(index, asked, length);
        return;
    }
    const uint32_t type = typeOf(key());
    // A setter may lengthen a text; other values keep their length.
    const uint32_t room = type == DM_TYPE_STRING ? maxSize() : length;
    std::vector<uint8_t> held(room ? room : 1);
    const int saved = errno;
    if (!hasGetter() || room == 0 || callGet(held.data(), room, index) != 0) {
        errno = saved;
        replaceCopy(index, asked, length);
        return;
    }
    errno = saved;
    uint32_t n = length;
    if (type == DM_TYPE_STRING) {
        const size_t text = strnlen(reinterpret_cast<const char*>(held.data()), room);
        n = uint32_t(text < room ? text + 1 : room);
        recordLength(index, n);
    }
    replaceCopy(index, held.data(), n);
}

void PersKeyInfo::markSecret() {
    secret_ = true;
    for (uint32_t i = 0; i < copies_.size(); ++i) replaceCopy(i, nullptr, 0);
}

int PersKeyInfo::dmIncrement(int32_t amount, uint32_t index, bool* changed) {
    if (KeyInfoEntry::dmIncrement(amount, index, changed) != 0) return -1;
    if (*changed && index < copies_.size()) {
        uint8_t element[4] = {};
        const uint32_t size = length(index);
        if (callGet(element, size, index) == 0) replaceCopy(index, element, size);
    }
    return 0;
}

bool PersKeyInfo::fitStored(std::vector<uint8_t>* element) const {
    const uint32_t type = typeOf(key());
    if (type == DM_TYPE_UINT32 || type == DM_TYPE_IPADDR) return element->size() == 4;
    const uint32_t max = maxSize();
    if (element->size() > max) {
        kkprintf("dm: key 0x%08x: stored %zu bytes cut to the maximum %u\n", key(), element->size(),
                 max);
        element->resize(max);
    }
    if (type == DM_TYPE_STRING) {
        if (max == 0) return false;
        // A cut (or damaged) string keeps its terminator: readers stop at it.
        if (element->empty() || element->back() != 0) {
            if (element->size() < max) element->push_back(0);
            else element->back() = 0;
        }
    }
    return true;
}

int PersKeyInfo::dmCreate(const void* initial, uint32_t initialLength, uint32_t resetType,
                          uint32_t count) {
    const size_t fresh = kRecordHeader + size_t(count) * (kElementHeader + initialLength);
    if (map_->storedSize() - recordSize(copies_) + fresh > map_->capacity()) {
        PERS_ERROR(S_dm_TOO_LONG, "dm: key 0x%08x: %u elements do not fit the store\n", key(),
                   count);
        errno = S_dm_TOO_LONG;
        return -1;
    }
    const bool restoring = persistenceWasRead() &&
                           !(resetType == DM_START_COLD_RESET && !(key() & DM_KEY_ALWAYS_PERSISTENT));
    if (restoring) return restore(initial, initialLength, count);
    const long before = long(recordSize(copies_));
    copies_.assign(count, {});
    // Every element's length header counts from here on; replaceCopy adds its bytes.
    map_->adjustStoredSize(long(recordSize(copies_)) - before);
    if (KeyInfoEntry::dmCreate(initial, initialLength, resetType, count) != 0) return -1;
    // A key without a setter keeps what its owner computes; its copy is the initial value.
    for (uint32_t i = 0; i < count; ++i)
        if (copies_[i].size() != length(i)) replaceCopy(i, initial, length(i));
    return 0;
}

int PersKeyInfo::restore(const void* initial, uint32_t initialLength, uint32_t count) {
    std::vector<std::vector<uint8_t>> stored = std::move(copies_);
    copies_.assign(count, {});
    map_->adjustStoredSize(long(recordSize(copies_)) - long(recordSize(stored)));
    setCount(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (i < stored.size()) {
            std::vector<uint8_t>& element = stored[i];
            // An empty value (an empty list, say) is a value: it needs a place to point at.
            static const uint8_t kEmpty = 0;
            if (fitStored(&element) &&
                dmSet(element.empty() ? &kEmpty : element.data(), uint32_t(element.size()), i,
                      false) != kFailed)
                continue;
            // A value the key no longer accepts (a narrowed range, a changed size) gives way
            // to the initial value; the key itself must exist for its component to work.
            PERS_ERROR(S_dm_INVALID,
                       "dm: key 0x%08x element %u: stored value (%zu bytes) refused, errno 0x%x;"
                       " initial value used\n",
                       key(), i, element.size(), errno);
        }
        if (dmSet(initial, initialLength, i, false) != kFailed) continue;
        if (errno != S_dm_NO_SETTER) return -1;
        recordLength(i, initialLength);
        replaceCopy(i, initial, initialLength);
    }
    return 0;
}

// ---- the table ----

PersKeyInfoMap::PersKeyInfoMap(uint32_t capacity)
    : KeyInfoMap("Persistent Key Table"), capacity_(capacity) {}

PersKeyInfoMap::~PersKeyInfoMap() {
    // The base deletes the entries after this part is gone: they must not count back.
    forEach([](KeyInfoEntry& e) { static_cast<PersKeyInfo&>(e).detach(); });
}

std::unique_ptr<KeyInfoEntry> PersKeyInfoMap::allocEntry(uint32_t key) {
    auto* entry = new (std::nothrow) PersKeyInfo(key, this);
    if (entry) adjustStoredSize(long(kRecordHeader));
    return std::unique_ptr<KeyInfoEntry>(entry);
}

int PersKeyInfoMap::readPersistenceFile() {
    int fd = vx::open(cDM_PERSISTENCE_FILE, O_RDONLY_FW, 0);
    if (fd < 0) return 0;
    std::vector<uint8_t> file(kReadLimit);
    size_t got = 0;
    while (got < file.size()) {
        int n = vx::read(fd, file.data() + got, file.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    vx::close(fd);
    file.resize(got);
    bool underFallback = false;
    std::vector<uint8_t> plain = decodeStoreFile(file, capacity_, &underFallback);
    if (underFallback) dirty_ = true;   // written again under the device key
    if (plain.empty()) {
        PERS_ERROR(S_dm_GET_FAILED, "dm: %s (%zu bytes, version 0x%02x) is unreadable; nothing restored\n",
                   cDM_PERSISTENCE_FILE, got, got ? file[0] : 0);
        return 0;
    }
    bool complete = false;
    std::vector<StoredRecord> records =
        parseStore(plain.data(), plain.size(), DM_MAX_PERSISTENT_ELEMENT, &complete);
    if (!complete)
        PERS_ERROR(S_dm_GET_FAILED, "dm: %s: a damaged record ends the restore after %zu records\n",
                   cDM_PERSISTENCE_FILE, records.size());
    int restored = 0;
    for (StoredRecord& r : records) {
        if (!(r.key & DM_KEY_PERSISTENT) || lookup(r.key)) continue;
        std::unique_ptr<KeyInfoEntry> entry = allocEntry(r.key);
        if (!entry) break;
        auto* pers = static_cast<PersKeyInfo*>(entry.get());
        pers->takeStored(std::move(r.elements));
        pers->setPersistenceRead();
        if (add(std::move(entry))) ++restored;
    }
    // A file too short for its total length has none.
    lengthLastWritten_ = plain.size() >= 3 ? uint32_t(plain[1] | plain[2] << 8) : 0;
    return restored;
}

std::vector<uint8_t> PersKeyInfoMap::collect() {
    std::vector<const PersKeyInfo*> entries;
    forEach([&](KeyInfoEntry& e) { entries.push_back(static_cast<const PersKeyInfo*>(&e)); });
    // In key order, so that equal tables give equal files.
    std::sort(entries.begin(), entries.end(),
              [](const PersKeyInfo* a, const PersKeyInfo* b) { return a->key() < b->key(); });
    StoreWriter writer(capacity_);
    for (const PersKeyInfo* e : entries) {
        if (!writer.append(e->key(), e->copies())) {
            PERS_ERROR(S_dm_TOO_LONG, "dm: the store overflows at key 0x%08x (%zu + %zu bytes); old file kept\n",
                       e->key(), writer.length(), recordSize(e->copies()));
            return {};
        }
    }
    return writer.finish();
}

int PersKeyInfoMap::writeFile(const std::vector<uint8_t>& plain) {
    if (plain.size() != capacity_) return -1;
    // The store holds secrets: without the cipher the old file stays.
    std::vector<uint8_t> file = encipherStore(plain);
    if (file.empty()) {
        PERS_ERROR(S_dm_SET_FAILED, "dm: the store cannot be enciphered; old file kept\n");
        return -1;
    }
    // Not truncated first: readers would see an empty store until the write.
    int fd = vx::open(cDM_PERSISTENCE_FILE, O_RDWR_FW | O_CREAT_FW, 0);
    if (fd < 0) {
        PERS_ERROR(S_dm_SET_FAILED, "dm: open %s failed, errno 0x%x\n", cDM_PERSISTENCE_FILE, errno);
        return -1;
    }
    // One write: the file system replaces the old version only with a complete new one.
    const int n = vx::write(fd, file.data(), file.size());
    const int err = errno;
    SfsStat st{};
    if (n == int(file.size()) && vx::ioctl(fd, SFS_FIOFSTATGET, reinterpret_cast<intptr_t>(&st)) == 0 &&
        st.st_size > file.size())
        vx::ioctl(fd, SFS_FIOTRUNC, intptr_t(file.size()));
    vx::close(fd);
    if (n != int(file.size())) {
        PERS_ERROR(S_dm_SET_FAILED, "dm: write %s failed, errno 0x%x\n", cDM_PERSISTENCE_FILE, err);
        return -1;
    }
    lengthLastWritten_ = uint32_t(plain[1] | plain[2] << 8);
    return 0;
}

int PersKeyInfoMap::save() {
    Dm* d = Dm::get();
    if (!d) return -1;
    std::vector<uint8_t> plain;
    {
        DmLockGuard hold(d->lock());
        plain = collect();
        dirty_ = false;
    }
    if (!plain.empty() && writeFile(plain) == 0) return 0;
    // Not on flash: the table stays dirty, and a later pass tries again.
    DmLockGuard hold(d->lock());
    dirty_ = true;
    return -1;
}

void PersKeyInfoMap::coldReset(bool wipe) {
    std::vector<uint32_t> drop;
    forEach([&](KeyInfoEntry& e) {
        if (wipe || !(e.key() & DM_KEY_ALWAYS_PERSISTENT)) drop.push_back(e.key());
    });
    for (uint32_t key : drop) removeKey(key);
    dirty_ = true;
}

int PersKeyInfoMap::informSFStoEraseSector() {
    int fd = vx::open(cDM_PERSISTENCE_FILE, O_RDWR_FW | O_CREAT_FW, 0);
    if (fd < 0) return -1;
    const int rc = vx::ioctl(fd, SFS_FIOERASESTORE, 0);
    vx::close(fd);
    return rc;
}

std::unique_ptr<KeyInfoMap> makePersistentTable(uint32_t, uint32_t) {
    secUtilsKeyMaterialInit();
    // The device key comes from the secure store's seed; without one the store keeps the
    // key it has.
    kkprintf("\n PersKeyInfoMap():: secUtilsCryptoInit %s\n",
             secUtilsCryptoInit() == 0 ? "SUCCESS" : "FAILURE");
    auto table = std::make_unique<PersKeyInfoMap>(kStoreCapacity);
    const int n = table->readPersistenceFile();
    if (n > 0) kkprintf("dm: %d persistent keys read from %s\n", n, cDM_PERSISTENCE_FILE);
    return table;
}

}  // namespace dm
