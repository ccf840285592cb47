// Paths, names and the calls of the file system: open, read, write, remove and the ioctls.
#include "config/sfs/sfs_volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ezj/ezj.h"

namespace sfs {

namespace {

constexpr char kDeviceName[] = "/sfs";

// "a//b/" and "/a/b" are "a/b"; the root is "".
std::string normalize(const char* path) {
    std::string out;
    for (const char* p = path ? path : ""; *p; ++p) {
        if (*p == '/' && (out.empty() || out.back() == '/')) continue;
        out += *p;
    }
    if (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// Paths handed to the ioctls may carry the device name.
std::string deviceRelative(const char* path) {
    size_t n = sizeof kDeviceName - 1;
    if (path && strncmp(path, kDeviceName, n) == 0 && (path[n] == '/' || path[n] == '\0'))
        return normalize(path + n);
    return normalize(path);
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool matches(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (matches(pattern + 1, n)) return true;
            if (*n == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && matches(pattern + 1, name + 1);
}

bool writable(int flags) { return (flags & SFS_O_ACCMODE) != SFS_O_RDONLY; }
bool readable(int flags) { return (flags & SFS_O_ACCMODE) != SFS_O_WRONLY; }

}  // namespace

int Volume::lookupChild(int directory, const char* name) const {
    for (uint16_t e : inodes_[directory].entries)
        if (strcmp(inodes_[e].name, name) == 0) return e;
    return -1;
}

int Volume::lookup(const std::string& path) const {
    int at = kRootInode;
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!inodes_[at].isDirectory()) return -1;
        at = lookupChild(at, part.c_str());
        if (at < 0) return -1;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return at;
}

int Volume::splitParent(const std::string& path, std::string* leaf) const {
    size_t slash = path.rfind('/');
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    int parent = slash == std::string::npos ? kRootInode : lookup(path.substr(0, slash));
    return parent >= 0 && inodes_[parent].isDirectory() ? parent : -1;
}

int Volume::allocInode() const {
    for (int n = 0; n < kInodeCount; ++n)
        if (inodes_[n].isFree() && n != kRootInode) return n;
    return -1;
}

int Volume::specialInode(const std::string& path) {
    if (path == "download/mainimage") return kMainImageInode;
    if (path == "download/smallstack") return kSmallImageInode;
    if (path == "security/storage") return kSecureStorageInode;
    return -1;
}

Inode* Volume::inodeOf(Handle* h) {
    if (!h || h->inode < 0 || h->inode >= kInodeCount || inodes_[h->inode].generation != h->generation ||
        inodes_[h->inode].isFree()) {
        errno = S_sfs_BAD_DESCRIPTOR;
        return nullptr;
    }
    return &inodes_[h->inode];
}

int Volume::loadCurrent(const Inode& ino, uint32_t count) {
    uint8_t* data = dataArea(ino.name);
    if (ino.isDirectory()) {
        for (size_t i = 0; i < ino.entries.size(); ++i) putLe16(data + 2 * i, ino.entries[i]);
        return 0;
    }
    if (count == 0) return 0;
    return flash_->flashRead(uint32_t(ino.address) + 10 + ino.headerLength, data, count);
}

int Volume::create(const std::string& path, int mode) {
    std::string leaf;
    int parent = splitParent(path, &leaf);
    if (parent < 0 || leaf.empty()) {
        errno = S_sfs_INVALID;
        return -1;
    }
    int n = allocInode();
    if (n < 0) {
        errno = S_sfs_NO_SPACE;
        return -1;
    }
    if (leaf.size() > SFS_NAME_MAX) {
        errno = S_sfs_NAME_TOO_LONG;
        return -1;
    }
    Inode& ino = inodes_[n];
    strcpy(ino.name, leaf.c_str());
    ino.type = (mode & SFS_MODE_DIR) ? kTypeDirectory : kTypeFile;
    ino.parent = parent;
    int sector = chooseSector(blockSize(uint32_t(kRecordFixedSize + leaf.size() + 1)));
    if (sector < 0) {
        freeInode(ino);
        errno = S_sfs_NO_SPACE;
        return -1;
    }
    ino.sector = int16_t(sector);
    if (commitRecord(ino, 0) != 0) {
        freeInode(ino);
        return -1;
    }
    // The file's record comes first: a start between the two records finds it in no
    // directory and drops it.
    Inode& dir = inodes_[parent];
    dir.entries.push_back(uint16_t(n));
    if (writeDirectory(dir) != 0) {
        dir.entries.pop_back();
        freeInode(ino);
        return -1;
    }
    return n;
}

int Volume::open(const char* path, int flags, int mode, Handle* out) {
    SfsLock lock(sem_);
    if (!mounted_) {
        errno = S_sfs_UNFORMATTED;
        return -1;
    }
    std::string p = normalize(path);
    int n = specialInode(p);
    if (n < 0) n = lookup(p);
    if (n < 0) {
        if (!(flags & SFS_O_CREAT)) {
            errno = S_sfs_NO_SUCH_FILE;
            return -1;
        }
        n = create(p, mode);
        if (n < 0) return -1;
    }
    Inode& ino = inodes_[n];
    if (writable(flags) && (ino.readOnly || ino.isDirectory())) {
        errno = S_sfs_WRITE_PROTECTED;
        return -1;
    }
    // O_TRUNC empties the file for its readers at once, but the old version stays on flash
    // until the new one is written: a power loss in between keeps the old contents.
    if ((flags & SFS_O_TRUNC) && !ino.isSpecial() && ino.size > 0) {
        ino.size = 0;
        ino.truncatePending = true;
    }
    ino.openFlags = flags & ~(SFS_O_CREAT | SFS_O_TRUNC);
    ino.position = 0;
    *out = Handle{n, ino.generation, ino.openFlags, 0, false, false};
    return 0;
}

int Volume::close(Handle* h) {
    SfsLock lock(sem_);
    Inode* ino = inodeOf(h);
    if (!ino) return -1;
    int rc = 0;
    if (ino->truncatePending && h->writeFailed) {
        ino->size = ino->storedSize;
        ino->truncatePending = false;
    } else if (ino->truncatePending) {
        rc = commitRecord(*ino, 0);
    }
    ino->openFlags = -1;
    ino->position = h->position;
    h->inode = -1;
    return rc;
}

Volume::ImageSize Volume::imageSizeOf(const Handle* h) {
    ImageSize out;
    if (h) out.known = imageSizeFromKeys(h->inode, &out.size) == 0;
    return out;
}

int Volume::read(Handle* h, void* buffer, size_t count) {
    ImageSize image = imageSizeOf(h);
    SfsLock lock(sem_);
    Inode* ino = inodeOf(h);
    if (!ino) return -1;
    if (!readable(h->flags)) {
        errno = S_sfs_BAD_DESCRIPTOR;
        return -1;
    }
    if (ino->isDirectory()) {
        errno = S_sfs_IS_DIRECTORY;
        return -1;
    }
    if (ino->isSpecial()) return readSpecial(*ino, h, buffer, count, specialSize(*ino, image));
    if (h->position >= ino->size) return 0;
    uint32_t n = uint32_t(std::min<size_t>(count, ino->size - h->position));
    if (flash_->flashRead(uint32_t(ino->address) + 10 + ino->headerLength + h->position, buffer, n) != 0)
        return -1;
    h->position += n;
    ino->position = h->position;
    return int(n);
}

int Volume::writeData(Inode& ino, const void* data, size_t count, uint32_t position) {
    uint64_t end = uint64_t(position) + count;
    uint32_t size = uint32_t(std::max<uint64_t>(ino.size, end));
    if (end > sectorSize() || kRecordFixedSize + strlen(ino.name) + 1 + size + kCrcSize > sectorSize() - headerBlock()) {
        kkprintf("SFS: write of %s: %llu bytes do not fit in a sector\n", ino.name,
                 static_cast<unsigned long long>(end));
        errno = S_sfs_NO_SPACE;
        return -1;
    }
    if (loadCurrent(ino, ino.size) != 0) return -1;
    uint8_t* area = dataArea(ino.name);
    if (position > ino.size) memset(area + ino.size, 0, position - ino.size);
    memcpy(area + position, data, count);
    return commitRecord(ino, size);
}

int Volume::write(Handle* h, const void* buffer, size_t count) {
    SfsLock lock(sem_);
    Inode* ino = inodeOf(h);
    if (!ino) return -1;
    if (!writable(h->flags)) {
        errno = S_sfs_BAD_DESCRIPTOR;
        return -1;
    }
    if (ino->isDirectory() || ino->readOnly) {
        errno = S_sfs_WRITE_PROTECTED;
        return -1;
    }
    if (ino->isSpecial()) return writeSpecial(*ino, h, buffer, count);
    if (count == 0) return 0;
    if (writeData(*ino, buffer, count, h->position) != 0) {
        h->writeFailed = true;
        return -1;
    }
    h->position += uint32_t(count);
    h->wrote = true;
    ino->position = h->position;
    return int(count);
}

int Volume::truncateTo(Inode& ino, uint32_t length) {
    if (ino.isDirectory() || ino.isSpecial()) {
        errno = S_sfs_INVALID;
        return -1;
    }
    if (ino.readOnly) {
        errno = S_sfs_WRITE_PROTECTED;
        return -1;
    }
    if (length == ino.size && !ino.truncatePending) return 0;
    if (length > ino.size) {
        uint8_t none = 0;
        return writeData(ino, &none, 0, length);
    }
    if (loadCurrent(ino, length) != 0) return -1;
    return commitRecord(ino, length);
}

int Volume::setAttribute(Inode& ino, int readOnly) {
    if (ino.isSpecial() || ino.number == kRootInode) {
        errno = S_sfs_INVALID;
        return -1;
    }
    uint16_t old = ino.readOnly;
    ino.readOnly = readOnly ? 1 : 0;
    if (loadCurrent(ino, ino.size) != 0 || commitRecord(ino, ino.isDirectory() ? uint32_t(2 * ino.entries.size()) : ino.size) != 0) {
        ino.readOnly = old;
        return -1;
    }
    return 0;
}

int Volume::rename(Inode& ino, const char* newPath) {
    if (ino.isSpecial() || ino.number == kRootInode) {
        errno = S_sfs_INVALID;
        return -1;
    }
    std::string leaf;
    std::string p = deviceRelative(newPath);
    int parent = splitParent(p, &leaf);
    if (parent < 0 || leaf.empty() || specialInode(p) >= 0) {
        errno = S_sfs_INVALID;
        return -1;
    }
    if (leaf.size() > SFS_NAME_MAX) {
        errno = S_sfs_NAME_TOO_LONG;
        return -1;
    }
    int existing = lookupChild(parent, leaf.c_str());
    if (existing == ino.number) return 0;
    if (existing >= 0) {
        errno = S_sfs_FILE_EXISTS;
        return -1;
    }
    for (int up = parent; up >= 0; up = inodes_[up].parent)
        if (up == ino.number) {   // a directory into itself
            errno = S_sfs_INVALID;
            return -1;
        }
    // The data goes to the area of the new name, read with the old header.
    char oldName[SFS_NAME_MAX + 1];
    memcpy(oldName, ino.name, sizeof oldName);
    memset(ino.name, 0, sizeof ino.name);
    strcpy(ino.name, leaf.c_str());
    uint32_t size = ino.isDirectory() ? uint32_t(2 * ino.entries.size()) : ino.size;
    if (loadCurrent(ino, size) != 0 || commitRecord(ino, size) != 0) {
        memcpy(ino.name, oldName, sizeof oldName);
        return -1;
    }
    if (parent != ino.parent) {
        Inode& from = inodes_[ino.parent];
        Inode& to = inodes_[parent];
        to.entries.push_back(ino.number);
        from.entries.erase(std::remove(from.entries.begin(), from.entries.end(), ino.number), from.entries.end());
        ino.parent = parent;
        // Named by the new directory first: a cut in between leaves it in both, never in none.
        if (writeDirectory(to) != 0 || writeDirectory(from) != 0) return -1;
    }
    return 0;
}

int Volume::removeTree(int n) {
    Inode& ino = inodes_[n];
    std::vector<uint16_t> entries = ino.entries;
    for (uint16_t e : entries)
        if (removeTree(e) != 0) return -1;
    return writeDeletion(ino);
}

int Volume::remove(const char* path) {
    SfsLock lock(sem_);
    if (!mounted_) {
        errno = S_sfs_UNFORMATTED;
        return -1;
    }
    std::string p = deviceRelative(path);
    int special = specialInode(p);
    if (special >= 0) return deleteImage(inodes_[special]);
    if (hasWildcard(p)) return removeMatching(p);
    int n = lookup(p);
    if (n < 0) {
        errno = S_sfs_NO_SUCH_FILE;
        return -1;
    }
    if (n == kRootInode) {
        errno = S_sfs_INVALID;
        return -1;
    }
    return unlink(n);
}

int Volume::unlink(int n) {
    if (inodes_[n].readOnly) {
        errno = S_sfs_WRITE_PROTECTED;
        return -1;
    }
    // Out of its directory first: a start that finds it there no longer drops what is left.
    Inode& dir = inodes_[inodes_[n].parent];
    std::vector<uint16_t> before = dir.entries;
    dir.entries.erase(std::remove(dir.entries.begin(), dir.entries.end(), uint16_t(n)), dir.entries.end());
    if (writeDirectory(dir) != 0) {
        dir.entries = before;
        return -1;
    }
    return removeTree(n);
}

int Volume::removeMatching(const std::string& pattern) {
    std::string leaf;
    int parent = splitParent(pattern, &leaf);
    if (parent < 0 || hasWildcard(pattern.substr(0, pattern.size() - leaf.size()))) {
        errno = S_sfs_INVALID;
        return -1;
    }
    std::vector<uint16_t> entries = inodes_[parent].entries;
    int rc = 0;
    for (uint16_t e : entries)
        if (matches(leaf.c_str(), inodes_[e].name) && !inodes_[e].readOnly && unlink(e) != 0) rc = -1;
    return rc;
}

int Volume::readDir(Handle* h, SfsDir* dir) {
    Inode* ino = inodeOf(h);
    if (!ino) return -1;
    if (!ino->isDirectory() || !dir) {
        errno = S_sfs_INVALID;
        return -1;
    }
    if (dir->dd_cookie < 0 || size_t(dir->dd_cookie) >= ino->entries.size()) {
        errno = 0;   // the end of the directory is not an error
        return -1;
    }
    memset(&dir->dd_dirent, 0, sizeof dir->dd_dirent);
    strcpy(dir->dd_dirent.d_name, inodes_[ino->entries[size_t(dir->dd_cookie)]].name);
    ++dir->dd_cookie;
    return 0;
}

int Volume::bytesFree(const Inode& ino) const {
    if (ino.isSpecial()) return 0;
    uint32_t used = headerBlock() + liveBytes(ino.sector, -1);
    return used < sectorSize() ? int(sectorSize() - used) : 0;
}

int Volume::ioctl(Handle* h, int command, intptr_t argument) {
    ImageSize image = command == SFS_FIONREAD || command == SFS_FIOFSTATGET ? imageSizeOf(h) : ImageSize{};
    SfsLock lock(sem_);
    if (command == SFS_FIOERASESTORE) return 0;   // the store is replaced by writes, never erased
    Inode* ino = inodeOf(h);
    if (!ino) return -1;
    void* arg = reinterpret_cast<void*>(argument);
    switch (command) {
    case SFS_FIONREAD:
        if (!arg) break;
        {
            uint32_t size = ino->isSpecial() ? specialSize(*ino, image) : ino->size;
            *static_cast<int*>(arg) = h->position < size ? int(size - h->position) : 0;
        }
        return 0;
    case SFS_FIOSEEK:
        if (argument < 0 || argument > intptr_t(UINT32_MAX)) break;
        h->position = uint32_t(argument);
        ino->position = h->position;
        return 0;
    case SFS_FIOWHERE:
        return int(h->position);
    case SFS_FIORENAME:
        if (!arg) break;
        return rename(*ino, static_cast<const char*>(arg));
    case SFS_FIOGETNAME:
        if (!arg) break;
        strcpy(static_cast<char*>(arg), ino->name);
        return 0;
    case SFS_FIONFREE:
        if (!arg) break;
        *static_cast<int*>(arg) = bytesFree(*ino);
        return 0;
    case SFS_FIOMKDIR: {
        if (!arg) break;
        std::string p = deviceRelative(static_cast<const char*>(arg));
        int n = lookup(p);
        if (n >= 0) {
            if (inodes_[n].isDirectory()) return 0;
            errno = S_sfs_FILE_EXISTS;
            return -1;
        }
        return create(p, SFS_MODE_DIR) < 0 ? -1 : 0;
    }
    case SFS_FIORMDIR:
        if (!arg) break;
        return remove(static_cast<const char*>(arg));
    case SFS_FIOATTRIBSET:
        return setAttribute(*ino, int(argument & SFS_ATTR_READ_ONLY));
    case SFS_FIOREADDIR:
        return readDir(h, static_cast<SfsDir*>(arg));
    case SFS_FIOFSTATGET: {
        if (!arg) break;
        SfsStat* st = static_cast<SfsStat*>(arg);
        st->st_size = ino->isDirectory() ? uint32_t(ino->entries.size())
                      : ino->isSpecial() ? specialSize(*ino, image)
                                         : ino->size;
        st->st_mode = ino->isDirectory() ? SFS_S_IFDIR : SFS_S_IFREG;
        st->st_ino = ino->number;
        st->st_attrib = ino->readOnly;
        return 0;
    }
    case SFS_FIOTRUNC:
        if (argument < 0 || argument > intptr_t(UINT32_MAX)) break;
        return truncateTo(*ino, uint32_t(argument));
    default:
        errno = S_sfs_NOT_SUPPORTED;
        return -1;
    }
    errno = S_sfs_INVALID;
    return -1;
}

int Volume::lookupForTest(const char* path) {
    SfsLock lock(sem_);
    std::string p = normalize(path);
    int n = specialInode(p);
    return n >= 0 ? n : lookup(p);
}

void Volume::show() {
    SfsLock lock(sem_);
    kkprintf("SFS: %d logical sectors, scratch %d, %u erases\n", int(sectors_.size()), scratch_,
             flash_->eraseCount());
    for (size_t l = 0; l < sectors_.size(); ++l)
        kkprintf("  sector %zu: physical %d generation %u next 0x%x%s\n", l, sectors_[l].physical,
                 unsigned(sectors_[l].generation), sectors_[l].nextFree,
                 sectors_[l].dirtyTail ? " (tail not erased)" : "");
    for (const Inode& ino : inodes_) {
        if (ino.isFree()) continue;
        kkprintf("  inode %2u %-20s type 0x%04x size %6u ro %u sector %d address 0x%x flags %d\n",
                 unsigned(ino.number), ino.name, unsigned(ino.type), ino.size, unsigned(ino.readOnly),
                 int(ino.sector), unsigned(ino.address), ino.openFlags);
    }
}

}  // namespace sfs
