// The configuration partitions and the firmware images.
#include <cerrno>
#include <cstring>

#include "platform/storage/storage.h"
#include "platform/storage/storage_private.h"

namespace {

// Reads, writes and erases configuration sectors and firmware images by turning a number into a
// device name and handing it to storage::partitionIoctl. That function opens the device, issues
// one command with a three-word record and closes it again, so no descriptor outlives a call.
// Sector reads and writes first pass through rw, which checks page alignment. Reading
// ZJI_IMAGE_SMALL is the exception: it seeks and reads in an ordinary file and may return fewer
// bytes than asked.
const char* const kSectorDevices[] = {"/dev/rdsk_zji_cfg0", "/dev/rdsk_zji_cfg1",
                                      "/dev/rdsk_zji_security"};
constexpr int kSectorCount = 3;
constexpr int kImage1Device = 0;
constexpr int kImage2Device = 1;
const char* const kImageDevices[] = {"/dev/rdsk_zji", "/dev/rdsk_zji_ss", "/dev/rdsk_zji_stage",
                                     "/dev/rdsk_zji_ss_stage"};
const char kLangsFile[] = "/zkmnt/dsk_zji_ss/langs";

// Zero counts as aligned, so an offset of 0 passes, as do 512 and 1024, while 100 does not.
bool pageAligned(uint32_t v) { return v % ZJI_PAGE_SIZE == 0; }

const char* sectorDevice(int sector) {
    return sector >= 0 && sector < kSectorCount ? kSectorDevices[sector] : nullptr;
}

const char* imageDevice(int image) {
    if (image == ZJI_IMAGE_MAIN) return kImageDevices[kImage1Device];
    if (image == ZJI_IMAGE_SMALL) return kImageDevices[kImage2Device];
    // The table order follows the image numbers less one: ZJI_IMAGE_MAIN_STAGE is 3 and picks
    // entry 2, ZJI_IMAGE_SMALL_STAGE is 4 and picks entry 3. Reordering either breaks this line.
    if (image == ZJI_IMAGE_MAIN_STAGE || image == ZJI_IMAGE_SMALL_STAGE) return kImageDevices[image - 1];
    return nullptr;
}

// The three words of a partition record, in the heap.
struct PartitionRecord {
    uint32_t* words;
    // A failed allocation shows only as null words, so the user must test that before filling the
    // record.
    PartitionRecord() : words(static_cast<uint32_t*>(cacheDmaMalloc(12))) {
        if (words) memset(words, 0, 12);
    }
    // Releasing the block here covers each way out of partitionIoctl, including the early return
    // after a failed open.
    ~PartitionRecord() {
        if (words) cacheDmaFree(words);
    }
};

int rw(const char* caller, int sector, uint32_t offset, void* buffer, uint32_t count, int command,
       const char* commandName) {
    // Refused before a device is opened: offset 512 with count 1024 goes on, offset 512 with count
    // 100 returns -1.
    if (!pageAligned(offset) || !pageAligned(count)) {
        kkprintf("%s: sec(0x%x), offset(0x%x), count(0x%x)\n", caller, static_cast<unsigned>(sector),
                 offset, count);
        return -1;
    }
    const char* device = sectorDevice(sector);
    if (!device) {
        kkprintf("%s: bad sector(0x%x)\n", caller, static_cast<unsigned>(sector));
        return -1;
    }
    int rc = storage::partitionIoctl(caller, device, storage::kOpenReadWrite, command, offset,
                                     buffer, count, commandName);
    // The ioctl's result serves only as a failure test; success reports the count the caller asked
    // for.
    return rc == -1 ? -1 : static_cast<int>(count);
}

}  // namespace

namespace storage {

// Passes back the ioctl's own result, or -1 if the record, the open or the temporary block failed.
// The caller and commandName strings are used only in messages.
int partitionIoctl(const char* caller, const char* device, int openFlags, int command,
                   uint32_t offset, void* buffer, uint32_t count, const char* commandName) {
    PartitionRecord record;
    if (!record.words) return -1;
    int fd = zjiAppOpen(device, openFlags, 0);
    if (fd == -1) {
        kkprintf("%s: open of %s failed with error %x\n", caller, device, static_cast<unsigned>(errno));
        return -1;
    }
    void* temp = nullptr;
    void* heap = buffer;
    // Data outside the module heap can't be translated for the file service, so it goes through a
    // temporary heap block. A null buffer, as the erase calls pass, needs none.
    if (buffer && !ezjInModuleHeap(buffer, count)) {
        temp = cacheDmaMalloc(count ? count : 1);
        heap = temp;
    }
    int rc = -1;
    // A null buffer is a command without data and goes ahead. A real buffer whose temporary block
    // could not be allocated skips the ioctl and leaves rc at -1.
    if (!buffer || heap) {
        // The command decides the copy direction: into the block before a write, and out of it
        // after a successful read. A new data command would need its own case in both places.
        if (temp && command == RDSK_ZJI_CFG_WRITE) memcpy(temp, buffer, count);
        record.words[0] = offset;
        record.words[1] = count;
        // For an erase, heap is null and the translated address becomes 0.
        record.words[2] = kifAppTranslate(heap, count);
        rc = zjiAppIoctl(fd, command, record.words);
        if (rc == -1)
            kkprintf("%s: ioctl %s failed with error %x\n", caller, commandName,
                     static_cast<unsigned>(errno));
        else if (temp && command == RDSK_ZJI_CFG_READ)
            memcpy(buffer, temp, count);
    }
    // The close may change errno, so the value left by the ioctl is kept and put back for the
    // caller.
    int saved = errno;
    if (zjiAppClose(fd) == -1)
        kkprintf("%s: zjiAppClose with error %x\n", caller, static_cast<unsigned>(errno));
    errno = saved;
    if (temp) cacheDmaFree(temp);
    return rc;
}

}  // namespace storage

extern "C" {

int ezjPersistentStorageGetPageSize(void) { return ZJI_PAGE_SIZE; }
int ezjPersistentStorageGetSectorSize(void) { return ZJI_SECTOR_SIZE; }
int ezjImageGetPageSize(void) { return ZJI_PAGE_SIZE; }

int ezjPersistentStorageGetNumSectors(void) {
    int opened = 0;
    // Probes only the first two devices, so the result lies between 0 and 2. The third sector is
    // still reachable as number 2 in the read, write and erase calls.
    for (int i = 0; i < 2; ++i) {
        int fd = zjiAppOpen(kSectorDevices[i], storage::kOpenReadWrite, 0);
        if (fd == -1) {
            kkprintf("ezjPersistentStorageGetNumSectors: open of %s failed with error %x\n",
                     kSectorDevices[i], static_cast<unsigned>(errno));
            // A device that won't open lowers the count but does not fail the call.
            continue;
        }
        ++opened;
        zjiAppClose(fd);
    }
    return opened;
}

int ezjPersistentStorageRead(int sector, uint32_t offset, void* buffer, uint32_t count) {
    return rw("ezjPersistentStorageRead", sector, offset, buffer, count, RDSK_ZJI_CFG_READ,
              "RDSK_ZJI_CFG_READ");
}

int ezjPersistentStorageWrite(int sector, uint32_t offset, const void* buffer, uint32_t count) {
    return rw("ezjPersistentStorageWrite", sector, offset, const_cast<void*>(buffer), count,
              RDSK_ZJI_CFG_WRITE, "RDSK_ZJI_CFG_WRITE");
}

int ezjPersistentStorageErase(int sector) {
    const char* device = sectorDevice(sector);
    if (!device) {
        kkprintf("ezjPersistentStorageErase: bad sector(0x%x)\n", static_cast<unsigned>(sector));
        return -1;
    }
    // The erase command carries offset 0, count 0 and no buffer, as it takes no range from the
    // caller. Its result is reduced to 0 or -1.
    return storage::partitionIoctl("ezjPersistentStorageErase", device, storage::kOpenReadWrite,
                                   RDSK_ZJI_CFG_INIT, 0, nullptr, 0, "RDSK_ZJI_CFG_INIT") == -1
               ? -1
               : 0;
}

int ezjImageRead(int image, uint32_t offset, void* buffer, uint32_t count) {
    // An unknown image number has no device, falls through this test and is turned away with -1
    // just below; only ZJI_IMAGE_SMALL goes on to the file.
    if (image != ZJI_IMAGE_SMALL && imageDevice(image)) {
        int rc = storage::partitionIoctl("ezjImageRead", imageDevice(image),
                                         storage::kOpenReadOnly, RDSK_ZJI_CFG_READ, offset, buffer,
                                         count, "RDSK_ZJI_CFG_READ");
        return rc == -1 ? -1 : static_cast<int>(count);
    }
    if (image != ZJI_IMAGE_SMALL) return -1;
    int fd = zjiAppOpen(kLangsFile, storage::kOpenReadOnly, 0);
    if (fd == -1) return -1;
    int result = -1;
    // A newly opened file already stands at 0, so the seek is needed only for other offsets.
    if (offset != 0 && zjiAppSeek(fd, static_cast<int>(offset), 0) == -1) {
        kkprintf("%s::%s:Ln %d zjiAppSeek failed, errno:%x", "ezjPersistentStorage", "ezjImageRead",
                 __LINE__, static_cast<unsigned>(errno));
    } else {
        // Near the end of the file the result may be short: with 100 bytes left, a request for 512
        // logs a message and returns 100. Callers must go by the returned count, not the one they
        // asked for.
        result = zjiAppRead(fd, buffer, static_cast<int>(count));
        if (result == -1)
            kkprintf("%s::%s:Ln %d zjiAppRead Error, errno:%x", "ezjPersistentStorage",
                     "ezjImageRead", __LINE__, static_cast<unsigned>(errno));
        else if (static_cast<uint32_t>(result) < count)
            kkprintf("%s::%s:Ln %d zjiAppRead Data Available[%d] is less than required[%d]",
                     "ezjPersistentStorage", "ezjImageRead", __LINE__, result, static_cast<int>(count));
    }
    zjiAppClose(fd);
    return result;
}

int ezjImageWrite(int image, uint32_t offset, const void* buffer, uint32_t count) {
    // ZJI_IMAGE_SMALL is written to its raw device here, whereas ezjImageRead takes the same
    // number from kLangsFile.
    const char* device = imageDevice(image);
    if (!device) return -1;
    int rc = storage::partitionIoctl("ezjImageWrite", device, storage::kOpenReadWrite,
                                     RDSK_ZJI_CFG_WRITE, offset, const_cast<void*>(buffer), count,
                                     "RDSK_ZJI_CFG_WRITE");
    return rc == -1 ? -1 : static_cast<int>(count);
}

// Accepts all four image numbers, the staged ones included, and reduces the ioctl's result to 0 or
// -1.
int ezjImageErase(int image) {
    const char* device = imageDevice(image);
    if (!device) return -1;
    return storage::partitionIoctl("ezjImageErase", device, storage::kOpenReadWrite,
                                   RDSK_ZJI_CFG_INIT, 0, nullptr, 0, "RDSK_ZJI_CFG_INIT") == -1
               ? -1
               : 0;
}

}  // extern "C"
