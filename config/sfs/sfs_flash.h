// The flash under the file system: its geometry from the platform and the wrapped primitives,
// which log failures and count erases.
// Private to config/sfs/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sfs {

struct Geometry {
    int physicalSectors = 0;   // sectors of the file system; one of them is always the scratch
    uint32_t sectorSize = 0;
    uint32_t base = 0;         // address of physical sector 0
    uint32_t pageSize = 0;
    int memoryType = 0;        // 0: memory that does not keep its contents

    int logicalSectors() const { return physicalSectors - 1; }
    uint32_t sectorAddress(int physical) const { return base + uint32_t(physical) * sectorSize; }
};

// Reads the geometry from the platform; -1 when fewer than two sectors are reported.
int readGeometry(Geometry* out);

// The platform's flash calls by default; tests put a flash of their own underneath.
class Flash {
public:
    explicit Flash(const Geometry& g) : geometry_(g) {}
    virtual ~Flash() = default;
    const Geometry& geometry() const { return geometry_; }

    int flashRead(uint32_t address, void* buffer, uint32_t count);
    int flashWrite(uint32_t address, const void* buffer, uint32_t count);
    int flashErase(int physical);
    // Erases the sector at an address outside the file sectors (the secure-storage area).
    int flashEraseAt(uint32_t sectorAddress);

    // Programs a block whose first magicSize bytes are its magic, and the magic last: a
    // program cut short leaves no magic, so the scan of the sector ends before the block.
    // The buffer's magic is put back before the call returns.
    int programMagicLast(uint32_t address, uint8_t* block, uint32_t count, size_t magicSize);

    uint32_t eraseCount() const { return erases_; }

protected:
    // A program starts on a page and fills its last page with zeros, as the platform's does.
    virtual int rawRead(uint32_t address, void* buffer, uint32_t count);
    virtual int rawWrite(uint32_t address, const void* buffer, uint32_t count);
    virtual int rawErase(uint32_t sectorAddress);

private:
    Geometry geometry_;
    uint32_t erases_ = 0;
};

}  // namespace sfs
