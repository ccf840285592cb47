// The file service over the state directory.
#include "host/fsvc/file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "host/kernel/host_internal.h"

namespace host {

namespace {

// Answers the module's file requests from files in the state directory. A thread waits in the
// module for a record's address, checks it against the mapped view, dispatches on the operation
// and writes the result back into the record before replying. Device names map to a fixed table:
// partitions, images and the EEPROM go through flashIo, the NVRAMs through nvramIo, and the langs
// file through read and seek. mutex_ guards the open table, counters and faults, but ioctl disk
// work runs without it. The view must be set before a request is served, and prepare should come
// first, since opening a device creates no file.
constexpr size_t kPartitionBytes = 65536;
constexpr size_t kProtNvramBytes = 2048;
constexpr size_t kEngineNvramBytes = 1024;
constexpr size_t kEepromBytes = 2048;   // only when the state directory has the file
constexpr uint8_t kErased = 0xFF;
constexpr size_t kMaxOpen = 32;
constexpr size_t kNameMax = 256;
constexpr int kFirstFd = 3;
constexpr uint32_t kOpenAccessMask = 3;
constexpr uint32_t kReadOnly = 0;

enum class Kind { Partition, Image, Langs, ProtNvram, EngineNvram, Eeprom };

// pwrite may take fewer bytes than asked, so the loop moves on by what was written. A return of 0
// counts as failure, or the loop might never end. Bytes written before a failure stay in the file.
bool writeAll(int fd, const uint8_t* p, size_t n, uint64_t off) {
    while (n) {
        ssize_t w = pwrite(fd, p, n, off_t(off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        off += uint64_t(w);
    }
    return true;
}

// The firmware's number for a failed write: a full disk is told apart.
int storageError(int linux_errno) {
    return linux_errno == ENOSPC || linux_errno == EDQUOT ? FSVC_ENOSPC : FSVC_EIO;
}

// An existing file is left as it is, whatever its size or contents, so stored data survives a
// restart. A size of 0 creates an empty file.
bool ensureFile(const std::string& path, size_t size, uint8_t fill) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<uint8_t> bytes(size, fill);
    bool ok = writeAll(fd, bytes.data(), bytes.size(), 0) && fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// One row of the device table. Open entries point into the table, so it must not be resized once
// the constructor has filled it.
struct FileService::Device {
    const char* name;
    std::string path;
    Kind kind;
    size_t size;      // fixed size, or the cap of an image
    int stat_index;   // index in the erase and program counters, -1 for none
    int keep_fd = -1; // NVRAM devices stay open
};

// The open table gets its full size here and does not grow, because a slot's position is what the
// module's descriptor number stands for.
FileService::FileService(std::string state_dir, size_t image_cap)
    : dir_(std::move(state_dir)), image_cap_(image_cap), open_(kMaxOpen) {
    std::string flash = dir_ + "/card/flash/";
    devices_ = {
        {"/dev/rdsk_zji_cfg0", flash + "cfg0.bin", Kind::Partition, kPartitionBytes, 0},
        {"/dev/rdsk_zji_cfg1", flash + "cfg1.bin", Kind::Partition, kPartitionBytes, 1},
        {"/dev/rdsk_zji_security", flash + "security.bin", Kind::Partition, kPartitionBytes, 2},
        {"/dev/rdsk_zji", flash + "image1.bin", Kind::Image, image_cap_, 3},
        {"/dev/rdsk_zji_ss", flash + "image2.bin", Kind::Image, image_cap_, 4},
        // A download stages its images here until the whole file has passed.
        {"/dev/rdsk_zji_stage", flash + "stage1.bin", Kind::Image, image_cap_, 5},
        {"/dev/rdsk_zji_ss_stage", flash + "stage2.bin", Kind::Image, image_cap_, 6},
        {"/zkmnt/dsk_zji_ss/langs", flash + "langs.bin", Kind::Langs, 0, -1},
        {"/dev/nvram_prot", dir_ + "/card/nvram_prot.bin", Kind::ProtNvram, kProtNvramBytes, -1},
        {"/dev/nvram_zji", dir_ + "/printer/engine_nvram.bin", Kind::EngineNvram, kEngineNvramBytes, -1},
        {"/dev/eeprom", dir_ + "/card/eeprom.bin", Kind::Eeprom, kEepromBytes, -1},
    };
}

FileService::~FileService() {
    // Deferred engine NVRAM writes may not have reached the disk yet; this syncs them.
    flush();
    if (thread_.joinable()) thread_.detach();
}

bool FileService::prepare(std::string* error) {
    // The folder errors are not looked at here: a folder that could not be made shows up below,
    // when a file in it cannot be created.
    std::error_code ec;
    std::filesystem::create_directories(dir_ + "/card/flash", ec);
    std::filesystem::create_directories(dir_ + "/printer", ec);
    // The card's alone, whatever the umask of whoever started the host.
    for (const std::string& d : {dir_, dir_ + "/card", dir_ + "/card/flash", dir_ + "/printer"})
        chmod(d.c_str(), 0700);
    // Partitions and the engine NVRAM start out full of 0xFF and images start empty. The langs,
    // protected NVRAM and EEPROM files are not created, so opening one that is absent gives
    // FSVC_ENOENT.
    for (Device& d : devices_) {
        bool ok = true;
        if (d.kind == Kind::Partition) ok = ensureFile(d.path, d.size, kErased);
        if (d.kind == Kind::EngineNvram) ok = ensureFile(d.path, d.size, kErased);
        if (d.kind == Kind::Image) ok = ensureFile(d.path, 0, kErased);
        if (!ok) {
            if (error) *error = "cannot create " + d.path + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

// Request addresses are 32 bits wide, so the view has to lie below 4 GB; inView refuses every
// address for a base above that.
void FileService::setView(uintptr_t app_base, size_t size) {
    app_base_ = app_base;
    app_size_ = size;
}

// Comparing the length with what is left avoids an overflow in address plus length. With base
// 0x10000 and size 0x1000, 12 bytes at 0x10FF8 are refused because only 8 remain.
bool FileService::inView(uint32_t addr, size_t len) const {
    if (addr < app_base_) return false;
    uint64_t off = addr - app_base_;
    return off <= app_size_ && len <= app_size_ - off;
}

void FileService::setFaults(const FsvcFaults& faults) {
    std::lock_guard<std::mutex> lk(mutex_);
    faults_ = faults;
    // Both counts restart, so the fault numbers are relative to this call: a fail_request of 1
    // hits the very next request.
    request_count_ = 0;
    flash_count_ = 0;
}

void FileService::setBeforeServe(std::function<void()> hook) {
    std::lock_guard<std::mutex> lk(mutex_);
    before_serve_ = std::move(hook);
}

FsvcStats FileService::stats() {
    std::lock_guard<std::mutex> lk(mutex_);
    return stats_;
}

std::string FileService::statsText() {
    // stats() takes the lock and returns a copy, so the text is built from one consistent snapshot
    // without holding up requests.
    FsvcStats s = stats();
    std::ostringstream out;
    // Indexed by operation number; the empty first entry stands in for the unused number 0.
    static const char* const ops[] = {"", "open", "close", "ioctl", "read", "write", "seek"};
    out << "fsvc requests:";
    for (int i = 1; i <= 6; ++i) out << ' ' << ops[i] << '=' << s.requests[i];
    out << " failed=" << s.failed << " mfg-reads=" << s.mfg_reads << '\n';
    // The order must match the stat_index values in the device table.
    static const char* const parts[] = {"cfg0", "cfg1", "security", "image1", "image2", "stage1", "stage2"};
    out << "fsvc flash:";
    for (int i = 0; i < 7; ++i)
        out << ' ' << parts[i] << "(erase=" << s.erases[i] << " program=" << s.programs[i] << ')';
    out << '\n';
    return out.str();
}

// Only the NVRAM devices keep a descriptor here; flash writes are synced in flashOp itself.
void FileService::flush() {
    std::lock_guard<std::mutex> lk(mutex_);
    for (Device& d : devices_)
        if (d.keep_fd >= 0) fdatasync(d.keep_fd);
}

// The thread keeps the module pointer and uses it in an endless loop, so the table must outlive
// the service.
void FileService::start(const module_entry_table* module) {
    thread_ = std::thread([this, module] { run(module); });
}

void FileService::run(const module_entry_table* module) {
    adoptThread("tFileService");
    uint32_t base = 0, size = 0;
    // The module heap exists once the start command has brought up the heap.
    for (;;) {
        {
            EntryCall call;
            module->ioctl(0, 0, MODULE_IOCTL_HEAP_BASE, reinterpret_cast<intptr_t>(&base));
            module->ioctl(0, 0, MODULE_IOCTL_HEAP_SIZE, reinterpret_cast<intptr_t>(&size));
        }
        if (base && size) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Region region;
    void* view = nullptr;
    // Requests are served through a second mapping of the heap's region, so what is written there
    // is seen by the module in its own view.
    if (regionOf(reinterpret_cast<void*>(uintptr_t(base)), &region)) view = mapSecondView(region);
    if (!view) {
        fprintf(stderr, "fsvc: cannot map the module heap\n");
        return;
    }
    // Must come before the request loop, as inView measures every address against these values.
    setView(reinterpret_cast<uintptr_t>(view), size);
    // The module is given the view's address as a 32-bit number, the same width as the addresses
    // it later puts in requests.
    uint32_t app = uint32_t(reinterpret_cast<uintptr_t>(view));
    {
        EntryCall call;
        module->ioctl(0, 0, MODULE_IOCTL_APP_MAPPING, reinterpret_cast<intptr_t>(&app));
    }
    // The wait command stores the address of the next request record here.
    volatile uint32_t mailbox = 0;
    for (;;) {
        {
            EntryCall call;
            module->ioctl(0, 0, MODULE_IOCTL_FSVC_WAIT,
                          reinterpret_cast<intptr_t>(const_cast<uint32_t*>(&mailbox)));
        }
        uint32_t addr = mailbox;
        // A record that does not fit in the view is not touched, but the reply below is still sent
        // for it.
        if (inView(addr, FSVC_RECORD_BYTES)) serve(static_cast<uint32_t*>(ptr(addr)));
        EntryCall call;
        module->ioctl(0, 0, MODULE_IOCTL_FSVC_REPLY, 0);
    }
}

// The caller must hold mutex_. Descriptor 3 is slot 0 and 34 is slot 31; smaller or larger numbers
// and free slots give null.
FileService::Open* FileService::lookup(uint32_t fd) {
    if (fd < uint32_t(kFirstFd) || fd >= kFirstFd + open_.size()) return nullptr;
    Open& o = open_[fd - kFirstFd];
    return o.device ? &o : nullptr;
}

// Word 0 of the record is the operation and words 3 to 5 its arguments; word 1 receives the result
// and word 2 the error, which is 0 on success.
void FileService::serve(uint32_t* record) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // The hook is copied and called without the lock, so it may itself call setFaults or
        // stats, which take the same mutex.
        hook = before_serve_;
    }
    if (hook) hook();
    uint32_t op = record[0];
    int err = 0;
    int result = -1;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // The operation comes from the module, so it is checked before it is used as an index into
        // the counters.
        if (op >= 1 && op <= 6) ++stats_.requests[op];
        ++request_count_;
        // The injected failure answers before the dispatch, so the request has no effect on files
        // or open entries. Being an exact match, it fires once per setFaults call.
        if (faults_.fail_request && request_count_ == faults_.fail_request) {
            record[1] = uint32_t(-1);
            record[2] = FSVC_EIO;
            ++stats_.failed;
            return;
        }
    }
    switch (op) {
    case FSVC_OPEN: result = doOpen(record[3], record[4], &err); break;
    case FSVC_CLOSE: result = doClose(record[3], &err); break;
    case FSVC_IOCTL: result = doIoctl(record[3], record[4], record[5], &err); break;
    case FSVC_READ: result = doRead(record[3], record[4], record[5], &err); break;
    case FSVC_WRITE: err = FSVC_EINVAL; break;   // the devices are written by ioctl
    case FSVC_SEEK: result = doSeek(record[3], int32_t(record[4]), record[5], &err); break;
    default: err = FSVC_EINVAL; break;
    }
    if (result == -1) {
        std::lock_guard<std::mutex> lk(mutex_);
        ++stats_.failed;
    }
    record[1] = uint32_t(result);
    record[2] = result == -1 ? uint32_t(err) : 0;
}

int FileService::doOpen(uint32_t name_addr, uint32_t flags, int* err) {
    if (!inView(name_addr, 1)) {
        *err = FSVC_EFAULT;
        return -1;
    }
    // The search for the closing zero stops at 256 bytes or at the end of the view, whichever is
    // nearer: a name 16 bytes before the end gets 16.
    size_t room = std::min(kNameMax, app_size_ - (name_addr - app_base_));
    const char* name = static_cast<const char*>(ptr(name_addr));
    if (!memchr(name, 0, room)) {
        *err = FSVC_EFAULT;
        return -1;
    }
    std::lock_guard<std::mutex> lk(mutex_);
    Device* dev = nullptr;
    for (Device& d : devices_)
        if (strcmp(d.name, name) == 0) dev = &d;
    if (!dev) {
        *err = FSVC_ENOENT;
        return -1;
    }
    bool read_only = (flags & kOpenAccessMask) == kReadOnly;
    if (dev->kind == Kind::Langs && !read_only) {
        *err = FSVC_EROFS;
        return -1;
    }
    // The first free slot is taken, so a closed descriptor number is soon used again.
    auto slot = std::find_if(open_.begin(), open_.end(), [](const Open& o) { return !o.device; });
    if (slot == open_.end()) {
        *err = FSVC_EMFILE;
        return -1;
    }
    // All opens of an NVRAM device share one descriptor, which flush also uses; other devices get
    // a new one for each open.
    bool keep = dev->kind == Kind::ProtNvram || dev->kind == Kind::EngineNvram;
    int fd = keep ? dev->keep_fd : -1;
    if (fd < 0) {
        fd = ::open(dev->path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd < 0) {
            *err = errno == ENOENT ? FSVC_ENOENT : FSVC_EIO;
            return -1;
        }
        if (keep) dev->keep_fd = fd;
    }
    *slot = Open{dev, fd, 0};
    // The module sees the slot number plus 3, not the host's own descriptor: slot 0 is returned as
    // 3.
    return kFirstFd + int(slot - open_.begin());
}

int FileService::doClose(uint32_t fd, int* err) {
    std::lock_guard<std::mutex> lk(mutex_);
    Open* o = lookup(fd);
    if (!o) {
        *err = FSVC_EBADF;
        return -1;
    }
    // A shared NVRAM descriptor stays open for later opens and for flush; only the slot is given
    // back.
    if (o->device->keep_fd != o->fd) ::close(o->fd);
    *o = Open{};
    return 0;
}

int FileService::doIoctl(uint32_t fd, uint32_t cmd, uint32_t arg, int* err) {
    Open o;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        Open* found = lookup(fd);
        if (!found) {
            *err = FSVC_EBADF;
            return -1;
        }
        // The entry is copied so that the disk work runs without the lock. countFlashOp takes the
        // same non-recursive mutex, so holding it here would deadlock.
        o = *found;
    }
    switch (o.device->kind) {
    case Kind::Partition:
    case Kind::Image:
    case Kind::Eeprom: return flashIo(o, cmd, arg, err);
    case Kind::ProtNvram:
    case Kind::EngineNvram: return nvramIo(o, cmd, arg, err);
    default: *err = FSVC_EINVAL; return -1;
    }
}

int FileService::flashIo(Open& o, uint32_t cmd, uint32_t arg, int* err) {
    Device& d = *o.device;
    if (cmd == RDSK_ZJI_CFG_INIT) {
        *err = flashOp(d, true, 0, nullptr, d.kind == Kind::Partition ? d.size : 0);
        return *err ? -1 : 0;
    }
    if (cmd != RDSK_ZJI_CFG_READ && cmd != RDSK_ZJI_CFG_WRITE) {
        *err = FSVC_EINVAL;
        return -1;
    }
    if (!inView(arg, 12)) {
        *err = FSVC_EFAULT;
        return -1;
    }
    const uint32_t* rec = static_cast<const uint32_t*>(ptr(arg));
    // The 32-bit words are widened to 64 bits before they are added: 0xFFFFFFFF + 2 would wrap to
    // 1 in 32 bits and pass the limit check.
    uint64_t offset = rec[0], count = rec[1];
    uint32_t buffer = rec[2];
    // Requests stay inside the partition; a file is never grown past it.
    if (offset + count > d.size) {
        *err = FSVC_EINVAL;
        return -1;
    }
    if (!inView(buffer, count)) {
        *err = FSVC_EFAULT;
        return -1;
    }
    uint8_t* data = static_cast<uint8_t*>(ptr(buffer));
    if (cmd == RDSK_ZJI_CFG_WRITE) {
        *err = flashOp(d, false, offset, data, count);
        return *err ? -1 : 0;
    }
    ssize_t got = pread(o.fd, data, count, off_t(offset));
    if (got < 0) {
        *err = FSVC_EIO;
        return -1;
    }
    // Flash past the end of an image file reads as erased.
    if (uint64_t(got) < count) memset(data + got, kErased, count - uint64_t(got));
    return 0;
}

// Opens the file afresh by its path, writes what the fault setting lets through, syncs and closes
// it. An error from the write is kept over a later one from the sync.
int FileService::flashOp(Device& d, bool erase, uint64_t offset, const uint8_t* data, size_t len) {
    std::vector<uint8_t> erased;
    if (erase) erased.assign(len, kErased);
    const uint8_t* bytes = erase ? erased.data() : data;
    size_t reach = len;
    bool cut = countFlashOp(d, erase, len, &reach);
    int err = 0;
    int fd = ::open(d.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        err = storageError(errno);
    } else {
        // An image erase that meets the power cut has length 0 and takes the write path, so the
        // file keeps its contents.
        bool ok = erase && d.kind == Kind::Image && !cut ? ftruncate(fd, 0) == 0
                                                          : writeAll(fd, bytes, reach, offset);
        if (!ok) err = storageError(errno);
        // Programmed flash is on the disk when the operation returns, or the operation failed.
        if (fdatasync(fd) != 0 && !err) err = storageError(errno);
        ::close(fd);
    }
    // Comes after the sync, so that the bytes meant to survive the cut are on disk when the
    // process ends.
    if (cut) powerCut(d, reach, len);
    if (err) logFailure(d, erase ? "erase" : "program", err);
    return err;
}

bool FileService::countFlashOp(Device& d, bool erase, size_t len, size_t* reach) {
    std::lock_guard<std::mutex> lk(mutex_);
    ++flash_count_;
    // Devices with index -1 have no counter of their own, yet their operations still count in
    // flash_ops and towards the power cut.
    if (d.stat_index >= 0) ++(erase ? stats_.erases : stats_.programs)[d.stat_index];
    ++stats_.flash_ops;
    *reach = len;
    if (!faults_.power_cut_after || flash_count_ != faults_.power_cut_after) return false;
    // With torn_bytes at 100, a write of 4096 bytes stops after 100 and one of 50 goes through
    // whole. A negative value leaves the full length.
    if (faults_.torn_bytes >= 0) *reach = std::min(len, size_t(faults_.torn_bytes));
    return true;
}

void FileService::powerCut(const Device& d, size_t written, size_t len) {
    char msg[200];
    int m = snprintf(msg, sizeof msg, "fsvc: power cut after flash operation %llu (%zu of %zu bytes) in %s\n",
                     static_cast<unsigned long long>(flash_count_), written, len, d.name);
    // snprintf returns the length the full text would have had, so it is limited to what the
    // buffer holds without the closing zero.
    if (m > 0) consoleWrite(msg, std::min(size_t(m), sizeof msg - 1));
    // _exit runs no destructors or exit handlers, so the console must be flushed before it.
    consoleFlush();
    _exit(kPowerCutExit);
}

void FileService::logFailure(const Device& d, const char* what, int err) {
    char msg[200];
    int m = snprintf(msg, sizeof msg, "fsvc: %s of %s failed (%s)\n", what, d.path.c_str(),
                     err == FSVC_ENOSPC ? "no space" : "i/o error");
    if (m > 0) consoleWrite(msg, std::min(size_t(m), sizeof msg - 1));
}

// The argument record has four words: a word whose meaning depends on the device, then offset,
// count and buffer address. Offset and count must stay within the device's fixed size.
int FileService::nvramIo(Open& o, uint32_t cmd, uint32_t arg, int* err) {
    Device& d = *o.device;
    bool prot = d.kind == Kind::ProtNvram;
    uint32_t read_cmd = prot ? NVRAM_PROT_READ : NVRAM_ENGINE_READ;
    uint32_t write_cmd = prot ? NVRAM_PROT_WRITE : NVRAM_ENGINE_WRITE;
    // An unknown command is reported as FSVC_EINVAL even if the argument address is bad too.
    if ((cmd != read_cmd && cmd != write_cmd) || !inView(arg, 16)) {
        *err = cmd != read_cmd && cmd != write_cmd ? FSVC_EINVAL : FSVC_EFAULT;
        return -1;
    }
    const uint32_t* rec = static_cast<const uint32_t*>(ptr(arg));
    uint32_t word0 = rec[0];
    uint64_t offset = rec[1], count = rec[2];
    // For the protected NVRAM the first word must be the magic number, for reads as well as
    // writes. For the engine NVRAM it selects a write that is synced at once when it is 1.
    if (prot && word0 != NVRAM_PROT_MAGIC) {
        *err = FSVC_EINVAL;
        return -1;
    }
    if (offset + count > d.size) {
        *err = FSVC_EINVAL;
        return -1;
    }
    if (!inView(rec[3], count)) {
        *err = FSVC_EFAULT;
        return -1;
    }
    uint8_t* data = static_cast<uint8_t*>(ptr(rec[3]));
    if (cmd == read_cmd) {
        ssize_t got = pread(o.fd, data, count, off_t(offset));
        // Unlike flash, a short read is an error here and is not filled up with 0xFF.
        if (got != ssize_t(count)) {
            *err = FSVC_EIO;
            return -1;
        }
        if (prot) {
            std::lock_guard<std::mutex> lk(mutex_);
            ++stats_.mfg_reads;
        }
        return 0;
    }
    // NVRAM writes pass the power-cut fault as flash operations do.
    size_t reach = count;
    bool cut = countFlashOp(d, false, count, &reach);
    bool ok = writeAll(o.fd, data, reach, offset);
    if (!ok) *err = storageError(errno);
    // The protected NVRAM and immediate engine writes are durable on return; deferred engine
    // writes reach the file at once and the disk at the next flush.
    if ((prot || word0 == 1 || cut) && fdatasync(o.fd) != 0 && ok) {
        // Reached only when the write itself succeeded, so a sync failure does not replace an
        // earlier write error.
        ok = false;
        *err = storageError(errno);
    }
    if (cut) powerCut(d, reach, count);
    if (!ok) {
        logFailure(d, "write", *err);
        return -1;
    }
    return 0;
}

// Serves only the langs file. It returns the number of bytes read, which may be less than asked
// near the end of the file and is 0 at or past it.
int FileService::doRead(uint32_t fd, uint32_t buf, uint32_t count, int* err) {
    std::lock_guard<std::mutex> lk(mutex_);
    Open* o = lookup(fd);
    if (!o) {
        *err = FSVC_EBADF;
        return -1;
    }
    if (o->device->kind != Kind::Langs) {
        *err = FSVC_EINVAL;
        return -1;
    }
    if (!inView(buf, count)) {
        *err = FSVC_EFAULT;
        return -1;
    }
    // pread takes its offset from the entry's own position, so the descriptor's file offset plays
    // no part in reads.
    ssize_t got = pread(o->fd, ptr(buf), count, off_t(o->position));
    if (got < 0) {
        *err = FSVC_EIO;
        return -1;
    }
    o->position += uint64_t(got);
    return int(got);
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end of the file. Only
// the stored position changes, and it is the one doRead uses.
int FileService::doSeek(uint32_t fd, int32_t offset, uint32_t origin, int* err) {
    std::lock_guard<std::mutex> lk(mutex_);
    Open* o = lookup(fd);
    if (!o) {
        *err = FSVC_EBADF;
        return -1;
    }
    int64_t base = 0;
    if (origin == 1) base = int64_t(o->position);
    else if (origin == 2) base = lseek(o->fd, 0, SEEK_END);
    else if (origin != 0) {
        *err = FSVC_EINVAL;
        return -1;
    }
    // The offset is signed: from position 10 an offset of -4 gives 6, while -11 gives -1 and is
    // refused with the position unchanged.
    int64_t pos = base + offset;
    if (pos < 0) {
        *err = FSVC_EINVAL;
        return -1;
    }
    // A position past the end is accepted; the next read there returns 0 bytes.
    o->position = uint64_t(pos);
    return int(pos);
}

}  // namespace host
