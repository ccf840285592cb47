#include "config/sfs/sfs_flash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/sfs/sfs.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"

namespace sfs {

namespace {
constexpr int kVolatileMemory = 0;
constexpr uint8_t kErasedByte = 0xFF;
constexpr size_t kMaxMagic = 8;
}  // namespace

int readGeometry(Geometry* out) {
    Geometry g;
    g.physicalSectors = sysNOVRAMNumSectors();
    g.sectorSize = uint32_t(sysNOVRAMSectorSize());
    g.base = sysNOVRAMSectorBase();
    g.pageSize = uint32_t(sysFLASHPageSize());
    g.memoryType = sysNOVRAMType();
    // A single sector of memory that keeps nothing is split in two: files and scratch.
    if (g.physicalSectors == 1 && g.memoryType == kVolatileMemory) g.physicalSectors = 2;
    if (g.physicalSectors < 2 || g.sectorSize == 0 || g.pageSize == 0) return -1;
    *out = g;
    return 0;
}

int Flash::rawRead(uint32_t address, void* buffer, uint32_t count) {
    return sysFLASHRead(address, buffer, count);
}
int Flash::rawWrite(uint32_t address, const void* buffer, uint32_t count) {
    return sysFLASHWrite(address, buffer, count);
}
int Flash::rawErase(uint32_t sectorAddress) { return sysFLASHSectorErase(sectorAddress); }

int Flash::flashRead(uint32_t address, void* buffer, uint32_t count) {
    if (rawRead(address, buffer, count) == 0) return 0;
    kkprintf("SFS: flash read failed, address(0x%x), count(0x%x)\n", address, count);
    errno = S_sfs_FLASH_FAILED;
    return -1;
}

int Flash::flashWrite(uint32_t address, const void* buffer, uint32_t count) {
    if (rawWrite(address, buffer, count) == 0) return 0;
    kkprintf("SFS: flash write failed, address(0x%x), count(0x%x)\n", address, count);
    errno = S_sfs_FLASH_FAILED;
    return -1;
}

int Flash::flashErase(int physical) { return flashEraseAt(geometry_.sectorAddress(physical)); }

int Flash::flashEraseAt(uint32_t address) {
    ++erases_;
    if (rawErase(address) == 0) return 0;
    kkprintf("SFS: flash erase failed, sector(0x%x)\n", address);
    errno = S_sfs_FLASH_FAILED;
    return -1;
}

int Flash::programMagicLast(uint32_t address, uint8_t* block, uint32_t count, size_t magicSize) {
    uint8_t magic[kMaxMagic];
    magicSize = std::min(magicSize, kMaxMagic);
    memcpy(magic, block, magicSize);
    // Erased flash reads as ones: the first program leaves the magic erased.
    memset(block, kErasedByte, magicSize);
    int rc = flashWrite(address, block, count);
    memcpy(block, magic, magicSize);
    if (rc != 0) return -1;
    // The first page again, now with its magic; its other bytes are programmed unchanged.
    return flashWrite(address, block, std::min(count, geometry_.pageSize));
}

}  // namespace sfs
