// The card's manufacturing record: a copy of the first 1280 bytes of the protected NVRAM and
// accessors for its fields.
#include <cstdio>
#include <cstring>

#include "platform/storage/storage.h"

namespace {

// Serves the fields of the manufacturing record from a RAM copy, g_mfginfo, using a table of
// offset and size pairs. Field reads pass through readField to zjiReadNvram, which loads the copy
// by mfginfoInit whenever g_mfginfo_valid is 0. Field writes go straight to the device, and a
// complete one clears that flag so that the next read fetches the record again. sysGetRandomSeed
// bypasses the copy and reads the device itself.
struct Field {
    uint32_t offset;
    uint32_t size;
};

// The entries lie end to end from byte 190 to the end of the record, each offset being the
// previous offset plus its size: 237 + 1024 = 1261 for the field after the seed, and 1279 + 1 =
// 1280 at the end. Changing one size therefore means moving every later offset.
constexpr Field kRepairCount{190, 1};
constexpr Field kManufacturerId2{191, 1};
constexpr Field kRepairDate{192, 4};
constexpr Field kCardInfo{196, 2};
constexpr Field kManDate{198, 4};
constexpr Field kConfigVersion{202, 5};
constexpr Field kFwVersion{207, 5};
constexpr Field kCardId{212, 1};
constexpr Field kConfigDate{213, 8};
constexpr Field kFwDate{221, 8};
constexpr Field kCardNumber{229, 6};
constexpr Field kSeedHeader{235, 2};
constexpr Field kSeed{237, MFG_SEED_SIZE};
constexpr Field kManufacturerId{1261, 12};
constexpr Field kMacAddress{1273, 6};
constexpr Field kLayoutVersion{1279, 1};

// The length must equal the field's size exactly; a longer or shorter buffer gets -1 and is left
// untouched instead of receiving part of a value.
int readField(const Field& f, void* buffer, int length) {
    if (!buffer || length != static_cast<int>(f.size)) return -1;
    return zjiReadNvram(buffer, length, static_cast<int>(f.offset)) == 0 ? 0 : -1;
}

// Serves the getters that take no length, so the caller's buffer must hold the whole field, for
// example 6 bytes for the MAC address.
int readFieldFixed(const Field& f, void* buffer) {
    return readField(f, buffer, static_cast<int>(f.size));
}

// Success gives the number of bytes written, not 0 as in readField: a date setter returns 8.
int writeField(const Field& f, const void* buffer, int length) {
    if (!buffer || length != static_cast<int>(f.size)) return -1;
    return zjiWriteNvram(buffer, length, static_cast<int>(f.offset));
}

void printHex(const char* label, const Field& f) {
    // Sixteen bytes cover the largest field printed here, the 12-byte kManufacturerId; a field
    // above 16 bytes would be reported as unreadable.
    uint8_t value[16] = {};
    if (f.size > sizeof value || zjiReadNvram(value, static_cast<int>(f.size),
                                               static_cast<int>(f.offset)) != 0) {
        kkprintf("%s(unreadable)\n", label);
        return;
    }
    // Each byte takes two digits and a space, and the terminator snprintf adds is overwritten by
    // the next byte. Six bytes fill text[0] to text[17] and end with the terminator at text[18].
    char text[3 * sizeof value + 1] = {};
    for (uint32_t i = 0; i < f.size; ++i) snprintf(text + 3 * i, 4, "%02x ", value[i]);
    kkprintf("%s%s\n", label, text);
}

}  // namespace

extern "C" {

uint8_t g_mfginfo[MFG_RECORD_SIZE];
int g_mfginfo_valid = 0;

int mfginfoInit(void) {
    int count = ezjMfgInfoRead(0, g_mfginfo, MFG_RECORD_SIZE);
    if (count == MFG_RECORD_SIZE) {
        g_mfginfo_valid = 1;
        return 0;
    }
    // With the flag at 0 the next zjiReadNvram tries the load again, so a failure here is not
    // final.
    g_mfginfo_valid = 0;
    kkprintf("mfginfoInit: ERROR!, count(0x%x), expected(0x%x)\n", static_cast<unsigned>(count),
             static_cast<unsigned>(MFG_RECORD_SIZE));
    return -1;
}

int zjiReadNvram(void* buffer, int length, int offset) {
    // The range may end exactly at the record's end: offset 1279 with length 1 gives 1280 and
    // passes, while length 2 is refused.
    if (!buffer || length < 0 || offset < 0 || offset + length > MFG_RECORD_SIZE) return -1;
    // Loading on demand means callers need not run mfginfoInit first. The flag is tested again
    // afterwards because the load may have failed.
    if (!g_mfginfo_valid) mfginfoInit();
    if (!g_mfginfo_valid) return -1;
    memcpy(buffer, g_mfginfo + offset, static_cast<size_t>(length));
    return 0;
}

int zjiWriteNvram(const void* buffer, int length, int offset) {
    if (!buffer || length < 0 || offset < 0) return -1;
    // Only the device is changed, not g_mfginfo. After a failed write the flag keeps its value, so
    // a copy that was valid goes on being served.
    int written = ezjMfgInfoWrite(static_cast<uint32_t>(offset), buffer, static_cast<uint32_t>(length));
    if (written == length) g_mfginfo_valid = 0;   // read again on next use
    return written;
}

int mfgRepairedCountGet(void* buffer) { return readFieldFixed(kRepairCount, buffer); }
int mfgId2Get(void* buffer) { return readFieldFixed(kManufacturerId2, buffer); }
int mfgRepairedDateGet(void* buffer) { return readFieldFixed(kRepairDate, buffer); }
int mfgDateGet(void* buffer) { return readFieldFixed(kManDate, buffer); }
int mfginfoGetMacAddr(void* buffer) { return readFieldFixed(kMacAddress, buffer); }

int zjiGetRepairedCount(void* b, int n) { return readField(kRepairCount, b, n); }
int zjiGetManufactureId2(void* b, int n) { return readField(kManufacturerId2, b, n); }
int zjiGetRepairedDate(void* b, int n) { return readField(kRepairDate, b, n); }
int zjiGetCardInfo(void* b, int n) { return readField(kCardInfo, b, n); }
int zjiGetManDate(void* b, int n) { return readField(kManDate, b, n); }
int zjiGetConfigVersion(void* b, int n) { return readField(kConfigVersion, b, n); }
int zjiGetFwVersion(void* b, int n) { return readField(kFwVersion, b, n); }
int zjiGetCardId(void* b, int n) { return readField(kCardId, b, n); }
int zjiGetConfigDate(void* b, int n) { return readField(kConfigDate, b, n); }
int zjiSetConfigDate(const void* b, int n) { return writeField(kConfigDate, b, n); }
int zjiGetFwDate(void* b, int n) { return readField(kFwDate, b, n); }
int zjiSetFwDate(const void* b, int n) { return writeField(kFwDate, b, n); }
int zjiGetZjiNumber(void* b, int n) { return readField(kCardNumber, b, n); }
int zjiSetZjiNumber(const void* b, int n) { return writeField(kCardNumber, b, n); }
int zjiGetManufactureId(void* b, int n) { return readField(kManufacturerId, b, n); }
int zjiGetLayoutVersion(void* b, int n) { return readField(kLayoutVersion, b, n); }

int sysGetRandomSeed(void* buffer) {
    if (!buffer) return -1;
    uint8_t header[2];
    // Both reads must deliver their full size, and the caller's buffer must have room for
    // MFG_SEED_SIZE bytes.
    if (ezjMfgInfoRead(kSeedHeader.offset, header, kSeedHeader.size) != int(kSeedHeader.size)) return -1;
    if (ezjMfgInfoRead(kSeed.offset, buffer, kSeed.size) != int(kSeed.size)) return -1;
    return 0;
}

int zjiSyncDates(void) {
    uint8_t date[8];
    if (zjiGetFwDate(date, sizeof date) != 0) return -1;
    // The setter answers with a byte count, so success is 8 here and is turned into 0.
    return zjiSetConfigDate(date, sizeof date) == int(sizeof date) ? 0 : -1;
}

// Gives 0 for equal dates, 1 when the config date is greater, 2 when the firmware date is greater
// and -1 when either can't be read. The first differing byte decides: config 20, 24 against
// firmware 20, 25 returns 2 whatever follows.
int zjiCompareDates(void) {
    // The bytes compare as signed values, so 0x80 counts as -128 and ranks below 0x7f.
    int8_t config[8], firmware[8];
    if (zjiGetConfigDate(config, sizeof config) != 0 || zjiGetFwDate(firmware, sizeof firmware) != 0)
        return -1;
    for (size_t i = 0; i < sizeof config; ++i) {
        if (config[i] == firmware[i]) continue;
        return config[i] > firmware[i] ? 1 : 2;
    }
    return 0;
}

void zjiBspNvramInit(void) {
    printHex("MAC Address:  ", kMacAddress);
    printHex("FW Date:      ", kFwDate);
    printHex("Config Date:  ", kConfigDate);
    // Equal dates (0) and unreadable dates (-1) both print 0 on the two lines below.
    int cmp = zjiCompareDates();
    kkprintf("Is%s:  %d\n", "Upgrade", cmp == 2);
    kkprintf("Is%s:  %d\n", "Downgrade", cmp == 1);
    printHex("Layout Version:   ", kLayoutVersion);
    printHex("Man ID:           ", kManufacturerId);
    printHex("Man ID 2:         ", kManufacturerId2);
    printHex("Card ID:          ", kCardId);
    printHex("Card Number:      ", kCardNumber);
    printHex("Card Info:        ", kCardInfo);
    printHex("Fw Version:       ", kFwVersion);
    printHex("Config Version:   ", kConfigVersion);
    printHex("Manufacter Date:  ", kManDate);
    printHex("Repair Date:      ", kRepairDate);
    printHex("Repair Count:     ", kRepairCount);
}

}  // extern "C"
