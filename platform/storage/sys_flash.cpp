// Board-support calls: a flat flash address space over the configuration partitions, and the
// board's absent EEPROM and manufacturing calls.
#include <cstring>

#include "platform/storage/storage.h"
#include "platform/storage/storage_private.h"

namespace {

// Maps one flat address range onto the numbered configuration partitions and turns byte requests
// into whole-page transfers. Reads and writes go through a temporary heap buffer, which is freed
// on every return path. Writes and erases share two dirty flags: a write marks sector 0 or 1
// before it reaches the partition, and an erase is skipped while the flag is clear. The image
// calls erase and then write a whole image, and the EEPROM calls go through the partition ioctl.
// Failures come back as -1, except that the geometry calls answer 0.
constexpr uint32_t kPartition1Base = 0x10000;
constexpr uint32_t kPartition2Base = 0x20000;
constexpr int kNovramTypeFlash = 1;
constexpr int kExpectedSectors = 2;
constexpr char kEepromDevice[] = "/dev/eeprom";

// A flat address resolved to a partition and the byte offset inside it.
struct Place {
    int sector;
    uint32_t offset;
};

// Address 0xFFFF is sector 0 offset 0xFFFF, 0x10000 is sector 1 offset 0, and 0x20010 is sector 2
// offset 0x10. Sector 2 has no upper bound here, so a larger address simply gives a larger offset.
Place place(uint32_t address) {
    if (address < kPartition1Base) return {0, address};
    if (address < kPartition2Base) return {1, address - kPartition1Base};
    return {2, address - kPartition2Base};
}

uint32_t roundUpPages(uint32_t n) { return (n + ZJI_PAGE_SIZE - 1) / ZJI_PAGE_SIZE * ZJI_PAGE_SIZE; }

// A heap buffer freed when done.
struct Scratch {
    char* p;
    // The allocation can fail, so p must be tested before use.
    explicit Scratch(size_t n) : p(static_cast<char*>(cacheDmaMalloc(n))) {}
    ~Scratch() {
        if (p) cacheDmaFree(p);
    }
};

// A sector that is not known to be erased is erased; it is known erased only once an erase
// succeeded, so a failed one is tried again.
int eraseDirty(int sector, int* dirty) {
    // A second erase with no write in between succeeds without touching the partition.
    if (!*dirty) return 0;
    if (ezjPersistentStorageErase(sector) == -1) return -1;
    *dirty = 0;
    return 0;
}

}  // namespace

extern "C" {

// Both start at 1 because the state of the flash is unknown at start-up, so the first erase is
// really carried out.
int sector0_dirty = 1;
int sector1_dirty = 1;

int sysFLASHPageSize(void) { return ZJI_PAGE_SIZE; }

int sysNOVRAMSectorSize(void) {
    int size = ezjPersistentStorageGetSectorSize();
    // A negative error result is also below the minimum, so it ends here and becomes 0 rather than
    // a negative size.
    if (size < ZJI_SECTOR_SIZE) {
        kkprintf("sysNOVRAMSectorSize: sector size error, sectorsize(0x%x)", static_cast<unsigned>(size));
        return 0;
    }
    return size;
}

int sysNOVRAMNumSectors(void) {
    int sectors = ezjPersistentStorageGetNumSectors();
    if (sectors < kExpectedSectors) {
        kkprintf("sysNOVRAMSectorSize: sector error, sectors(0x%x)", static_cast<unsigned>(sectors));
        return 0;
    }
    // Extra sectors are not reported: a service that has three still yields 2, which keeps
    // sysFLASHSize to two sectors.
    return kExpectedSectors;
}

uint32_t sysNOVRAMSectorBase(void) { return 0; }
int sysNOVRAMType(void) { return kNovramTypeFlash; }
int sysFLASHSectorSize(void) { return sysNOVRAMSectorSize(); }

// The flash file system's sectors, in bytes.
int sysFLASHSize(void) { return sysNOVRAMNumSectors() * sysNOVRAMSectorSize(); }

// Looks at the low 16 bits alone: 0x10000 gives 0, while 0x0200 gives 0x10000.
uint32_t sysFLASHSectorAddr(uint32_t address) { return (address & 0xFFFF) ? kPartition1Base : 0; }

int sysFLASHRead(uint32_t address, void* buffer, uint32_t count) {
    if (!buffer) return -1;
    Place where = place(address);
    Scratch scratch(size_t(count) + 1024);
    if (!scratch.p) return -1;
    // The read starts at the page boundary below the address, and inPage is the distance to skip
    // when copying out. The length is rounded up after inPage is added, so a request that crosses
    // into another page fetches that page too.
    uint32_t inPage = where.offset % ZJI_PAGE_SIZE;
    uint32_t start = where.offset - inPage;
    uint32_t length = roundUpPages(inPage + count);
    // A failed read must not pass heap contents off as flash.
    if (ezjPersistentStorageRead(where.sector, start, scratch.p, length) == -1) return -1;
    memcpy(buffer, scratch.p + inPage, count);
    return 0;
}

int sysFLASHWrite(uint32_t address, const void* buffer, uint32_t count) {
    if (!buffer) return -1;
    Scratch scratch(size_t(count) + ZJI_PAGE_SIZE);
    if (!scratch.p) return -1;
    // The partition is written in whole pages, so the bytes from count to the end of the last page
    // go out as zeros. The extra page in the buffer leaves room for that rounding.
    memset(scratch.p, 0, size_t(count) + ZJI_PAGE_SIZE);
    memcpy(scratch.p, buffer, count);
    Place where = place(address);
    // Marked before the write is tried, since a write that fails part way may still have changed
    // the sector. Sector 2 has no flag because its erase is unconditional.
    if (where.sector == 0) sector0_dirty = 1;
    if (where.sector == 1) sector1_dirty = 1;
    // The buffer is written from its first byte, so the destination has to start on a page
    // boundary.
    if (where.offset % ZJI_PAGE_SIZE != 0) return -1;
    return ezjPersistentStorageWrite(where.sector, where.offset, scratch.p, roundUpPages(count)) == -1
               ? -1
               : 0;
}

// Within the first partition any address selects the sector, but the other two are accepted at
// their exact base: 0x10000 is erased and 0x10200 is reported as bad.
int sysFLASHSectorErase(uint32_t address) {
    if (address < kPartition1Base) return eraseDirty(0, &sector0_dirty);
    if (address == kPartition1Base) return eraseDirty(1, &sector1_dirty);
    if (address == kPartition2Base) return ezjPersistentStorageErase(2) == -1 ? -1 : 0;
    kkprintf("sysFLASHSectorErase: bad sector(0x%x)\n", address);
    return -1;
}

int sysFLASHCIWrite(const void* buffer, uint32_t count) {
    // The erase comes first, and if it fails nothing is written.
    if (ezjImageErase(ZJI_IMAGE_MAIN) == -1) return -1;
    return ezjImageWrite(ZJI_IMAGE_MAIN, 0, buffer, count) == -1 ? -1 : 0;
}

int sysFLASHSSWrite(const void* buffer, uint32_t count) {
    if (ezjImageErase(ZJI_IMAGE_SMALL) == -1) return -1;
    return ezjImageWrite(ZJI_IMAGE_SMALL, 0, buffer, count) == -1 ? -1 : 0;
}

// The EEPROM is the file service's "/dev/eeprom", there only when the state directory holds
// card/eeprom.bin; the product's board has none, and then every call fails.
int sysEEPROMInit(void) {
    // Opening the device is the whole test for its presence; the descriptor is closed again at
    // once.
    int fd = zjiAppOpen(kEepromDevice, storage::kOpenReadWrite, 0);
    if (fd == -1) return -1;
    zjiAppClose(fd);
    return 0;
}

int sysEEPROMRead(uint32_t offset, void* buffer, uint32_t count) {
    // Subtracting avoids the wrap of offset + count: 0xFFFFFFF0 + 0x20 would come out as 0x10 and
    // pass. The first test keeps the subtraction from going below zero. An offset equal to the
    // size passes only with a count of 0.
    if (offset > SYS_EEPROM_SIZE || count > SYS_EEPROM_SIZE - offset) return -1;
    return storage::partitionIoctl("sysEEPROMRead", kEepromDevice, storage::kOpenReadWrite,
                                   RDSK_ZJI_CFG_READ, offset, buffer, count, "READ");
}

int sysEEPROMWrite(uint32_t offset, const void* buffer, uint32_t count) {
    if (offset > SYS_EEPROM_SIZE || count > SYS_EEPROM_SIZE - offset) return -1;
    return storage::partitionIoctl("sysEEPROMWrite", kEepromDevice, storage::kOpenReadWrite,
                                   RDSK_ZJI_CFG_WRITE, offset, const_cast<void*>(buffer), count,
                                   "WRITE");
}
int sysBootBlockRev(void) { return -1; }

void sysGetMfgInfo(void) { kkprintf("sysGetMfgInfo: stubbed out!\n"); }
void sysGetMfgId(void) { kkprintf("sysGetMfgId stubbed out!\n"); }
void sysGetMfgDate(void) { kkprintf("sysGetMfgDate stubbed out!\n"); }
void sysGetMfgRepairDate(void) { kkprintf("sysGetMfgRepairDate stubbed out!\n"); }
void sysGetMfgRepairCount(void) { kkprintf("sysGetMfgRepairCount stubbed out!\n"); }
void sysPartitionSearch(void) { kkprintf("sysPartitionSearch stubbed out!\n"); }

}  // extern "C"
