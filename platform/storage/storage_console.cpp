// Debug-console commands of the storage component: the manufacturing record and the
// configuration partitions, read and written through the file service.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/storage/storage.h"

namespace {

// Gives the debug console raw access to the configuration partitions. One scan pattern serves both
// verbs; its fourth word is a count for read and hex digits for write. The partition is accessed
// in whole pages, so a write first reads the pages it touches, patches the bytes in memory and
// puts the pages back. The constant caps a dump and sizes the text buffer as well: 256 bytes are
// 512 hex digits plus the terminator.
constexpr uint32_t kDumpMax = 256;

int nvram(const char*) {
    zjiBspNvramInit();
    return 0;
}

// pstore read SECTOR OFFSET COUNT | pstore write SECTOR OFFSET HEXBYTES
int pstore(const char* args) {
    char verb[8] = {};
    unsigned sector = 0, offset = 0;
    char data[2 * kDumpMax + 1] = {};
    if (sscanf(args, "%7s %u %i %512s", verb, &sector, reinterpret_cast<int*>(&offset), data) < 4) {
        kkprintf("usage: pstore read SECTOR OFFSET COUNT | pstore write SECTOR OFFSET HEXBYTES\n");
        return -1;
    }
    // With a page of 512 bytes, for example, offset 0x3F0 and 32 bytes give page 0x200 and inPage
    // 0x1F0; 496 + 32 = 528 then rounds up to a span of 1024.
    uint32_t page = offset / ZJI_PAGE_SIZE * ZJI_PAGE_SIZE;
    uint32_t inPage = offset - page;
    uint8_t buf[2 * ZJI_PAGE_SIZE];
    if (strcmp(verb, "read") == 0) {
        uint32_t count = static_cast<uint32_t>(strtoul(data, nullptr, 0));
        // A zero or unparsable count becomes a full 256-byte dump.
        if (count == 0 || count > kDumpMax) count = kDumpMax;
        uint32_t span = (inPage + count + ZJI_PAGE_SIZE - 1) / ZJI_PAGE_SIZE * ZJI_PAGE_SIZE;
        if (ezjPersistentStorageRead(int(sector), page, buf, span) == -1) {
            kkprintf("pstore: read failed\n");
            return -1;
        }
        kkprintf("pstore %u 0x%x:", sector, offset);
        for (uint32_t i = 0; i < count; ++i) kkprintf(" %02x", buf[inPage + i]);
        kkprintf("\n");
        return 0;
    }
    if (strcmp(verb, "write") == 0) {
        size_t hexLen = strlen(data);
        uint32_t count = static_cast<uint32_t>(hexLen / 2);
        // Two digits make one byte, so an odd length is refused. The last test keeps the rounded
        // span within the two pages of buf.
        if (count == 0 || hexLen % 2 || inPage + count > sizeof buf) {
            kkprintf("pstore: bad data\n");
            return -1;
        }
        uint32_t span = (inPage + count + ZJI_PAGE_SIZE - 1) / ZJI_PAGE_SIZE * ZJI_PAGE_SIZE;
        // The neighbours of the patched bytes must come from the partition, or the whole-page
        // write below would replace them with stack contents.
        if (ezjPersistentStorageRead(int(sector), page, buf, span) == -1) {
            kkprintf("pstore: read failed\n");
            return -1;
        }
        for (uint32_t i = 0; i < count; ++i) {
            char byte[3] = {data[2 * i], data[2 * i + 1], 0};
            buf[inPage + i] = static_cast<uint8_t>(strtoul(byte, nullptr, 16));
        }
        if (ezjPersistentStorageWrite(int(sector), page, buf, span) == -1) {
            kkprintf("pstore: write failed\n");
            return -1;
        }
        kkprintf("pstore: wrote %u bytes\n", count);
        return 0;
    }
    kkprintf("pstore: unknown verb %s\n", verb);
    return -1;
}

}  // namespace

ZJ_CTOR(registerStorageCommands) {
    dbgConsoleAddCommand("nvram", "manufacturing record", nvram);
    dbgConsoleAddCommand("pstore", "read or write a configuration partition", pstore);
}
