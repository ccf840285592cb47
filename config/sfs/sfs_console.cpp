// Debug-console commands of the flash file system: mount, list, fill, check and remove files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/sfs/sfs.h"
#include "config/sfs/sfs_format.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"

namespace {

constexpr size_t kPathMax = 128;
constexpr uint32_t kFillMax = 65536;

// The contents "sfs fill" writes: the same formula as the tests' reference.
std::string fillPattern(uint32_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (uint32_t i = 0; i < size; ++i) s[i] = char('A' + (i * 7 + seed * 13 + i / 97) % 53);
    return s;
}

// Through the descriptor calls, as the firmware's own users reach "/sfs".
int fill(const char* path, uint32_t size, uint32_t seed) {
    std::string data = fillPattern(size, seed);
    int fd = vx::open(path, O_WRONLY_FW | O_CREAT_FW | O_TRUNC_FW, 0);
    if (fd < 0) {
        kkprintf("sfs: open %s failed, errno(0x%x)\n", path, errno);
        return -1;
    }
    int n = vx::write(fd, data.data(), data.size());
    int err = errno;
    vx::close(fd);
    if (n != int(size)) {
        kkprintf("sfs: write %s failed, errno(0x%x)\n", path, err);
        return -1;
    }
    kkprintf("sfs: wrote %u bytes to %s\n", size, path);
    return 0;
}

int sum(const char* path, const char* shown) {
    int fd = vx::open(path, O_RDONLY_FW, 0);
    if (fd < 0) {
        kkprintf("sfs: %s: errno(0x%x)\n", path, errno);
        return -1;
    }
    uint8_t buf[4096];
    uint32_t size = 0;
    uint16_t crc = 0;
    int n;
    while ((n = vx::read(fd, buf, sizeof buf)) > 0) {
        crc = sfs::crc16Arc(buf, size_t(n), crc);
        size += uint32_t(n);
    }
    vx::close(fd);
    kkprintf("sfs: %s size %u crc 0x%04x\n", shown, size, crc);
    return n < 0 ? -1 : 0;
}

// sfs mount | ls | fill PATH SIZE SEED | sum PATH | rm PATH, with paths under "/sfs"
int sfsCommand(const char* args) {
    char verb[8] = {}, path[kPathMax] = {};
    unsigned size = 0, seed = 0;
    int fields = sscanf(args, "%7s %127s %u %u", verb, path, &size, &seed);
    if (fields < 1) {
        kkprintf("usage: sfs mount | ls | fill PATH SIZE SEED | sum PATH | rm PATH\n");
        return -1;
    }
    if (strcmp(verb, "mount") == 0) {
        int rc = sfsInit();
        kkprintf("sfs: mount %s\n", rc == 0 ? "ok" : "failed");
        return rc;
    }
    std::string full = std::string("/sfs") + (path[0] == '/' ? "" : "/") + path;
    if (strcmp(verb, "ls") == 0) return sfsModTest();
    if (strcmp(verb, "fill") == 0 && fields == 4 && size <= kFillMax) return fill(full.c_str(), size, seed);
    if (strcmp(verb, "sum") == 0 && fields >= 2) return sum(full.c_str(), path);
    if (strcmp(verb, "rm") == 0 && fields >= 2) {
        int rc = vx::remove(full.c_str());
        kkprintf("sfs: rm %s %s\n", path, rc == 0 ? "ok" : "failed");
        return rc;
    }
    kkprintf("sfs: bad command\n");
    return -1;
}

}  // namespace

ZJ_CTOR(registerSfsCommands) {
    dbgConsoleAddCommand("sfs", "flash file system: mount, ls, fill, sum, rm", sfsCommand);
}
