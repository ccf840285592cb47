// The EEPROM store under "/nvs": a four-byte header {CRC, data length} and the data after it.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/nvs/nvs.h"
#include "platform/storage/storage.h"

namespace {

// Keeps one file's length in a small checksummed header and its bytes in the area after it. The
// length calls go through getCurrentNvs, which loads the header into eep once under g_lock, and a
// changed length is written to the EEPROM at once. The data calls use neither the header nor the
// lock, so a caller that writes data must store the new length itself.
constexpr int kHeaderBytes = NVS_DATA_OFFSET - NVS_HEADER_OFFSET;
constexpr int kNoFileBit = 0x8000;

// The header as last read or written (the RAM copy), valid once read and checked.
uint8_t eep[kHeaderBytes];
// Cleared by eeNvsInit and by a failed header write; the next length call then reads the EEPROM
// again.
bool cacheValid = false;
std::mutex g_lock;

const uint16_t kCrcNibbles[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
                                  0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};

// NVS_NO_FILE comes back as -1: bytes FF FF make 0xFFFF, which int16_t turns negative.
int headerLength() { return int(int16_t(uint16_t(eep[2] | eep[3] << 8))); }

void setHeaderLength(int length) {
    eep[2] = uint8_t(length);
    eep[3] = uint8_t(length >> 8);
    setCRC(eep);
}

bool writeHeader() { return sysEEPROMWrite(NVS_HEADER_OFFSET, eep, kHeaderBytes) != -1; }

// Reads and checks the header on first use; a header with a wrong CRC is reset.
bool getCurrentNvs() {
    if (cacheValid) return true;
    if (sysEEPROMRead(NVS_HEADER_OFFSET, eep, kHeaderBytes) == -1) return false;
    // An erased header FF FF FF FF fails here: the CRC of FF FF is 0x2000, not the stored 0xFFFF.
    if (!checkCRC(eep)) {
        setHeaderLength(NVS_NO_FILE);
        if (!writeHeader()) return false;
    }
    cacheValid = true;
    return true;
}

}  // namespace

extern "C" {

uint16_t getCRC(const uint8_t* data, int length) {
    uint16_t crc = 1;
    for (int i = 0; i < length; ++i) {
        // Low nibble first, then the high one; for a first byte 0xFF the start value 1 becomes
        // 0x8801, then 0x8081.
        crc = uint16_t((crc >> 4) ^ kCrcNibbles[(crc ^ data[i]) & 0xF]);
        crc = uint16_t((crc >> 4) ^ kCrcNibbles[(crc ^ (data[i] >> 4)) & 0xF]);
    }
    return crc;
}

int checkCRC(const uint8_t* header) {
    return getCRC(header + 2, 2) == uint16_t(header[0] | header[1] << 8);
}

void setCRC(uint8_t* header) {
    uint16_t crc = getCRC(header + 2, 2);
    header[0] = uint8_t(crc);
    header[1] = uint8_t(crc >> 8);
}

int eeNvsInit(void) {
    std::lock_guard<std::mutex> lk(g_lock);
    cacheValid = false;
    return sysEEPROMInit() == -1 ? -1 : 0;
}

int eeNvsGetSize(void) { return SYS_EEPROM_SIZE - NVS_DATA_OFFSET; }

int eeNvsGetDataLength(int* length) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!getCurrentNvs()) return -1;
    int n = headerLength();
    if (n & kNoFileBit || n < 0) return -1;
    if (length) *length = n;
    return 0;
}

int eeNvsSetDataLength(int length) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!getCurrentNvs()) return -1;
    setHeaderLength(length);
    if (writeHeader()) return 0;
    cacheValid = false;   // the EEPROM may hold either header now
    return -1;
}

// Takes no lock here: g_lock is not recursive and eeNvsSetDataLength locks it.
int eeNvsReset(void) { return eeNvsSetDataLength(NVS_NO_FILE); }

int eeNvsRead(int offset, void* buffer, int count) {
    if (offset < 0 || count < 0 || offset + count > eeNvsGetSize()) return -1;
    return sysEEPROMRead(uint32_t(NVS_DATA_OFFSET + offset), buffer, uint32_t(count)) == -1 ? -1 : count;
}

int eeNvsWrite(int offset, const void* buffer, int count) {
    if (offset < 0 || count < 0 || offset + count > eeNvsGetSize()) return -1;
    return sysEEPROMWrite(uint32_t(NVS_DATA_OFFSET + offset), buffer, uint32_t(count)) == -1 ? -1 : count;
}

int eeNvsUpdate(const uint8_t* newImage, const uint8_t* oldImage, int size) {
    int first = 0, last = size - 1;
    while (first < size && newImage[first] == oldImage[first]) ++first;
    if (first == size) return 0;
    while (last > first && newImage[last] == oldImage[last]) --last;
    // One write spans the first to the last difference, equal bytes between them included: images
    // 1 2 3 4 5 and 1 9 3 8 5 give first 1, last 3, n 3. Offsets count from EEPROM byte 0, not
    // from the data area.
    int n = last - first + 1;
    return sysEEPROMWrite(uint32_t(first), newImage + first, uint32_t(n)) == -1 ? -1 : 0;
}

}  // extern "C"
