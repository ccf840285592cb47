// Records on flash: appending, compaction into the scratch sector, format and the rebuild of
// the inode table after a start or a power loss.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "config/sfs/sfs_volume.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"

namespace sfs {

namespace {

constexpr uint8_t kErased = 0xFF;
constexpr int kNeedFormat = 1;
// zjiCompareDates: the configuration was written by a later firmware than the one running.
constexpr int kConfigNewer = 1;
constexpr int kFirmwareNewer = 2;
constexpr int kDatesUnreadable = -1;

struct PhysicalHeader {
    bool formatted = false;
    SectorHeader header;
};

// Generations wrap: of two copies, the later one is less than half the range ahead.
bool newer(uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)) > 0; }

uint32_t recordBytes(const Inode& ino) {
    return uint32_t(10 + ino.headerLength + (ino.storedSize ? ino.storedSize + kCrcSize : 0));
}

}  // namespace

Volume::Volume(std::unique_ptr<Flash> flash) : flash_(std::move(flash)) {
    sem_ = semMCreate(SEM_Q_PRIORITY | SEM_DELETE_SAFE);
    buffer_.reset(new (std::nothrow) uint8_t[sectorSize()]);
    copy_.reset(new (std::nothrow) uint8_t[sectorSize()]);
    sectors_.resize(size_t(std::max(flash_->geometry().logicalSectors(), 0)));
    clearInodes();
    setupSpecialInodes();
}

Volume::~Volume() {
    if (sem_) semDelete(sem_);
}

void Volume::clearInodes() {
    for (int i = 0; i < kInodeCount; ++i) {
        uint32_t generation = inodes_[i].generation + 1;
        inodes_[i] = Inode{};
        inodes_[i].number = uint16_t(i);
        inodes_[i].generation = generation;
    }
}

void Volume::freeInode(Inode& ino) {
    uint16_t number = ino.number;
    uint32_t generation = ino.generation + 1;
    ino = Inode{};
    ino.number = number;
    ino.generation = generation;
}

void Volume::setupSpecialInodes() {
    struct Special {
        int inode;
        const char* name;
        uint16_t type;
    };
    static constexpr Special kSpecials[] = {
        {kMainImageInode, "mainimage", kTypeMainImage},
        {kSmallImageInode, "smallstack", kTypeSmallImage},
        {kSecureStorageInode, "secstorage", kTypeSecureStorage},
    };
    for (const Special& s : kSpecials) {
        Inode& ino = inodes_[s.inode];
        strncpy(ino.name, s.name, SFS_NAME_MAX);
        ino.type = s.type;
        ino.address = -1;
        ino.size = s.inode == kSecureStorageInode ? kSecureStorageSize : 0;
    }
}

int Volume::mount() {
    SfsLock lock(sem_);
    if (!buffer_) {
        kkprintf("SFS failed to allocate write buffer\n");
        return -1;
    }
    if (!copy_ || sectors_.empty()) {
        kkprintf("SFS failed to allocate next address array\n");
        return -1;
    }
    int rc = kNeedFormat;
    if (flash_->geometry().memoryType != 0) rc = rebuild();
    if (rc == kNeedFormat) rc = formatLocked();
    mounted_ = rc == 0;
    return rc;
}

int Volume::format() {
    SfsLock lock(sem_);
    return formatLocked();
}

int Volume::eraseFiles() {
    SfsLock lock(sem_);
    // The images live outside the file sectors, and so do the sizes they were given.
    uint32_t main = inodes_[kMainImageInode].size, small = inodes_[kSmallImageInode].size;
    int rc = formatLocked();
    inodes_[kMainImageInode].size = main;
    inodes_[kSmallImageInode].size = small;
    return rc;
}

int Volume::formatLocked() {
    const Geometry& g = flash_->geometry();
    kkprintf("SFS: formatting %d sectors\n", g.physicalSectors);
    for (int p = 0; p < g.physicalSectors; ++p)
        if (flash_->flashErase(p) != 0) return -1;
    clearInodes();
    for (int l = 0; l < g.logicalSectors(); ++l) {
        if (writeSectorHeader(l, l, 0, l == 0 ? 1 : 0) != 0) return -1;
        sectors_[size_t(l)] = SectorState{l, 0, headerBlock(), false};
    }
    scratch_ = g.physicalSectors - 1;
    Inode& root = inodes_[kRootInode];
    strcpy(root.name, "/");
    root.type = kTypeDirectory;
    root.sector = 0;
    int rc = writeDirectory(root);
    setupSpecialInodes();
    return rc;
}

int Volume::writeSectorHeader(int physical, int logical, uint16_t generation, uint16_t records) {
    uint32_t length = headerBlock();
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[length]);
    if (!block) return -1;
    memset(block.get(), 0, length);
    encodeSectorHeader(SectorHeader{int16_t(logical), generation, records}, block.get());
    return flash_->programMagicLast(sectorBase(physical), block.get(), length, kSectorMagicSize);
}

bool Volume::sectorErased(int physical, uint32_t from) {
    if (from >= sectorSize()) return true;
    uint32_t count = sectorSize() - from;
    if (flash_->flashRead(sectorBase(physical) + from, copy_.get(), count) != 0) return false;
    return std::all_of(copy_.get(), copy_.get() + count, [](uint8_t b) { return b == kErased; });
}

uint8_t* Volume::dataArea(const char* name) const {
    return buffer_.get() + kRecordFixedSize + strnlen(name, SFS_NAME_MAX) + 1;
}

int Volume::commitRecord(Inode& ino, uint32_t count) {
    RecordHeader h;
    if (!setRecordName(&h, ino.name)) {
        errno = S_sfs_INVALID;
        return -1;
    }
    h.inode = ino.number;
    h.size = count;
    h.type = ino.type;
    h.readOnly = ino.readOnly;
    size_t total = h.totalBytes();
    if (total > sectorSize() - headerBlock()) {
        kkprintf("SFS: %s does not fit in a sector (%u bytes)\n", ino.name, unsigned(count));
        errno = S_sfs_NO_SPACE;
        return -1;
    }
    size_t at = encodeRecordHeader(h, buffer_.get());
    if (count > 0) putLe16(buffer_.get() + at + count, crc16Arc(buffer_.get() + at, count));
    uint32_t length = blockSize(uint32_t(total));
    memset(buffer_.get() + total, 0, length - total);
    uint32_t address = 0;
    if (appendBlock(ino.sector, length, ino.number, &address) != 0) return -1;
    ino.address = int32_t(address);
    ino.headerLength = h.headerLength;
    ino.storedSize = ino.size = count;
    ino.truncatePending = false;
    return 0;
}

int Volume::writeDeletion(Inode& ino) {
    if (ino.address >= 0) {
        RecordHeader h;
        setRecordName(&h, ino.name);
        h.inode = ino.number;
        h.size = kDeletedSize;
        h.type = ino.type;
        size_t total = encodeRecordHeader(h, buffer_.get());
        uint32_t length = blockSize(uint32_t(total));
        memset(buffer_.get() + total, 0, length - total);
        uint32_t address = 0;
        if (appendBlock(ino.sector, length, ino.number, &address) != 0) return -1;
    }
    freeInode(ino);
    return 0;
}

int Volume::writeDirectory(Inode& dir) {
    uint8_t* data = dataArea(dir.name);
    for (size_t i = 0; i < dir.entries.size(); ++i) putLe16(data + 2 * i, dir.entries[i]);
    return commitRecord(dir, uint32_t(2 * dir.entries.size()));
}

int Volume::appendBlock(int logical, uint32_t length, int keep, uint32_t* address) {
    SectorState& s = sectors_[size_t(logical)];
    if (s.dirtyTail || s.nextFree + length > sectorSize()) return compact(logical, length, keep, address);
    *address = sectorBase(s.physical) + s.nextFree;
    if (flash_->programMagicLast(*address, buffer_.get(), length, kRecordMagicSize) != 0) {
        s.dirtyTail = true;   // part of the block may be on flash
        return -1;
    }
    s.nextFree += length;
    return 0;
}

uint32_t Volume::liveBytes(int logical, int except) const {
    uint32_t total = 0;
    for (const Inode& ino : inodes_)
        if (ino.address >= 0 && ino.sector == logical && ino.number != except)
            total += blockSize(recordBytes(ino));
    return total;
}

int Volume::chooseSector(uint32_t length) const {
    int best = -1;
    uint32_t bestFree = 0;
    for (int l = 0; l < int(sectors_.size()); ++l) {
        uint32_t used = headerBlock() + liveBytes(l, -1);
        uint32_t free = used < sectorSize() ? sectorSize() - used : 0;
        if (free >= length && (best < 0 || free > bestFree)) {
            best = l;
            bestFree = free;
        }
    }
    return best;
}

int Volume::compact(int logical, uint32_t length, int keep, uint32_t* address) {
    SectorState& s = sectors_[size_t(logical)];
    if (headerBlock() + length + liveBytes(logical, keep) > sectorSize()) {
        kkprintf("SFS: sector %d is full\n", logical);
        errno = S_sfs_NO_SPACE;
        return -1;
    }
    struct Move {
        Inode* ino;
        uint32_t address;
    };
    std::vector<Move> moves;
    for (Inode& ino : inodes_)
        if (ino.address >= 0 && ino.sector == logical && ino.number != keep) moves.push_back({&ino, 0});
    int target = scratch_;
    uint16_t records = uint16_t(moves.size() + (length ? 1 : 0));
    if (flash_->flashErase(target) != 0) return -1;
    if (writeSectorHeader(target, logical, uint16_t(s.generation + 1), records) != 0) return -1;
    uint32_t offset = headerBlock();
    if (length) {
        *address = sectorBase(target) + offset;
        if (flash_->programMagicLast(*address, buffer_.get(), length, kRecordMagicSize) != 0) return -1;
        offset += length;
    }
    for (Move& m : moves) {
        uint32_t bytes = blockSize(recordBytes(*m.ino));
        if (flash_->flashRead(uint32_t(m.ino->address), copy_.get(), bytes) != 0) return -1;
        m.address = sectorBase(target) + offset;
        if (flash_->programMagicLast(m.address, copy_.get(), bytes, kRecordMagicSize) != 0) return -1;
        offset += bytes;
    }
    // The new copy is complete: from here on a start finds it, with or without the old one.
    for (Move& m : moves) m.ino->address = int32_t(m.address);
    int old = s.physical;
    s.physical = target;
    s.generation = uint16_t(s.generation + 1);
    s.nextFree = offset;
    s.dirtyTail = false;
    scratch_ = old;
    flash_->flashErase(old);
    return 0;
}

void Volume::dropSectorInodes(int logical) {
    for (Inode& ino : inodes_)
        if (!ino.isSpecial() && ino.address >= 0 && ino.sector == logical) freeInode(ino);
}

int Volume::readEntries(int logical, int physical, int* valid) {
    uint32_t base = sectorBase(physical);
    uint32_t offset = headerBlock();
    *valid = 0;
    while (offset + kRecordFixedSize <= sectorSize()) {
        uint8_t raw[kMaxRecordHeader];
        uint32_t avail = std::min<uint32_t>(kMaxRecordHeader, sectorSize() - offset);
        if (flash_->flashRead(base + offset, raw, avail) != 0) return -1;
        RecordHeader h;
        if (!decodeRecordHeader(raw, avail, &h)) break;
        size_t total = h.totalBytes();
        if (offset + total > sectorSize()) break;
        uint32_t block = blockSize(uint32_t(total));
        Inode* ino = h.inode < kInodeCount ? &inodes_[h.inode] : nullptr;
        if (!ino || ino->isSpecial()) {
            kkprintf("SFS: record of inode %u at 0x%x ignored\n", unsigned(h.inode), base + offset);
        } else if (h.deleted()) {
            if (ino->address >= 0 && ino->sector == logical) freeInode(*ino);
            ++*valid;
        } else {
            bool good = true;
            if (h.size > 0) {
                if (flash_->flashRead(base + offset + uint32_t(h.headerBytes()), copy_.get(),
                                      h.size + uint32_t(kCrcSize)) != 0)
                    return -1;
                uint16_t computed = crc16Arc(copy_.get(), h.size);
                uint16_t stored = getLe16(copy_.get() + h.size);
                if (computed != stored) {
                    kkprintf("SFS: CRC error, inode(%u) name(%s) computed(0x%04x) stored(0x%04x)\n",
                             unsigned(h.inode), h.name, computed, stored);
                    good = false;
                }
            }
            // A version in another sector came first; the log of one sector orders only itself.
            if (good && ino->address >= 0 && ino->sector != logical) good = false;
            if (good) {
                ino->address = int32_t(base + offset);
                ino->sector = int16_t(logical);
                memcpy(ino->name, h.name, sizeof ino->name);
                ino->headerLength = h.headerLength;
                ino->size = ino->storedSize = h.size;
                ino->type = h.type;
                ino->readOnly = h.readOnly;
                ino->entries.clear();
                if (h.type == kTypeDirectory)
                    for (uint32_t i = 0; i + 1 < h.size; i += 2) ino->entries.push_back(getLe16(copy_.get() + i));
                ++*valid;
            }
        }
        offset += block;
    }
    SectorState& s = sectors_[size_t(logical)];
    s.physical = physical;
    s.nextFree = offset;
    s.dirtyTail = !sectorErased(physical, offset);
    return 0;
}

int Volume::rebuild() {
    const Geometry& g = flash_->geometry();
    std::vector<PhysicalHeader> headers(size_t(g.physicalSectors));
    std::vector<std::vector<int>> copies(sectors_.size());
    for (int p = 0; p < g.physicalSectors; ++p) {
        uint8_t raw[kSectorHeaderSize];
        if (flash_->flashRead(sectorBase(p), raw, sizeof raw) != 0) return -1;
        PhysicalHeader& ph = headers[size_t(p)];
        ph.formatted = decodeSectorHeader(raw, &ph.header);
        if (ph.formatted && ph.header.logical >= 0 && ph.header.logical < int(copies.size()))
            copies[size_t(ph.header.logical)].push_back(p);
    }
    for (const std::vector<int>& c : copies)
        if (c.empty()) {
            kkprintf("SFS: flash not formatted\n");
            return kNeedFormat;
        }
    int dates = zjiCompareDates();
    if (dates == kConfigNewer) {
        kkprintf("SFS: configuration written by a later firmware\n");
        return kNeedFormat;
    }
    if (dates == kFirmwareNewer) zjiSyncDates();
    // A date that cannot be read says nothing about the files: they stay.
    if (dates == kDatesUnreadable) kkprintf("SFS: firmware dates not readable, files kept\n");

    clearInodes();
    std::vector<bool> used(size_t(g.physicalSectors), false);
    for (int l = 0; l < int(copies.size()); ++l) {
        std::vector<int>& c = copies[size_t(l)];
        auto byAge = [&](int a, int b) {
            return newer(headers[size_t(b)].header.generation, headers[size_t(a)].header.generation);
        };
        std::sort(c.begin(), c.end(), byAge);   // oldest first
        int newest = c.back(), oldest = c.front();
        int valid = 0;
        int chosen = newest;
        if (readEntries(l, newest, &valid) != 0) return -1;
        if (valid < headers[size_t(newest)].header.records) {
            kkprintf("SFS: sector %d: copy %d incomplete (%d of %u records)\n", l, newest, valid,
                     unsigned(headers[size_t(newest)].header.records));
            dropSectorInodes(l);
            if (oldest == newest) return kNeedFormat;
            if (readEntries(l, oldest, &valid) != 0) return -1;
            if (valid < headers[size_t(oldest)].header.records) return kNeedFormat;
            chosen = oldest;
        }
        sectors_[size_t(l)].generation = headers[size_t(chosen)].header.generation;
        used[size_t(chosen)] = true;
        for (int p : c)
            if (p != chosen && flash_->flashErase(p) != 0) return -1;
    }
    scratch_ = -1;
    for (int p = 0; p < g.physicalSectors; ++p) {
        if (used[size_t(p)]) continue;
        if (scratch_ < 0) {
            scratch_ = p;
            // A compaction cut short may have left bytes in it.
            if (!sectorErased(p, 0) && flash_->flashErase(p) != 0) return -1;
        }
    }
    if (scratch_ < 0) {
        errno = S_sfs_UNFORMATTED;
        return -1;
    }
    setupSpecialInodes();
    return checkTree();
}

int Volume::checkTree() {
    Inode& root = inodes_[kRootInode];
    if (root.address < 0 || strcmp(root.name, "/") != 0 || !root.isDirectory()) {
        // Nothing is reachable without it; a file system that never mounts again would leave
        // the card without its store for good.
        kkprintf("SFS: root directory not found, formatting\n");
        return kNeedFormat;
    }
    // Only what the root reaches exists: a create or remove cut short leaves inodes that no
    // directory names, and they are dropped here.
    std::vector<bool> reached(kInodeCount, false);
    std::vector<int> pending{kRootInode};
    reached[kRootInode] = true;
    while (!pending.empty()) {
        Inode& dir = inodes_[pending.back()];
        pending.pop_back();
        std::vector<uint16_t> kept;
        for (uint16_t e : dir.entries) {
            if (e >= kInodeCount || reached[e] || inodes_[e].isFree() || inodes_[e].isSpecial()) continue;
            reached[e] = true;
            kept.push_back(e);
            inodes_[e].parent = dir.number;
            if (inodes_[e].isDirectory()) pending.push_back(e);
        }
        dir.entries = kept;
    }
    for (Inode& ino : inodes_)
        if (!ino.isSpecial() && ino.address >= 0 && !reached[ino.number]) {
            kkprintf("SFS: inode %u (%s) is in no directory, dropped\n", unsigned(ino.number), ino.name);
            freeInode(ino);
        }
    return 0;
}

}  // namespace sfs
