// The classic driver of "/nvs": at most one open of its one file "dm" at a time.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/nvs/nvs.h"

namespace {

// Serves the file calls on a single static record, whose address is the value that nvsOpen returns
// and the later calls pass back in. nvsInit registers the driver and the device; nvsOpen then
// loads the file length from the store, reads and writes move the position, and a write or seek
// past the end stores a longer length through setLength. The file calls run under g_lock, and the
// store takes its own lock inside it.
constexpr int kEnoent = 2, kEio = 5, kEacces = 13, kEbusy = 16, kEinval = 22, kNotSupported = 35;
constexpr int kAccessMask = 3;
constexpr char kDeviceName[] = "/nvs";
constexpr char kFileName[] = "dm";

struct NvsLocalDev {
    DEV_HDR header;
    bool open;
    int flags;
    int position;
    // Copy of the length in the store's header; setLength changes it only after the store took the
    // new one.
    int dataLength;
    int size;
};
NvsLocalDev nvsLocalDev;
int nvsDrvNum = 0;
std::mutex g_lock;   // one call at a time on the one open

int fail(int code) {
    errno = code;
    return -1;
}

// The file's name without the leading "/".
bool isFile(const char* name, bool allowAll) {
    if (!name) return false;
    if (*name == '/') ++name;
    return strcmp(name, kFileName) == 0 || (allowAll && strcmp(name, "*") == 0);
}

bool readable(int flags) { return (flags & kAccessMask) != O_WRONLY_FW; }
bool writable(int flags) { return (flags & kAccessMask) != O_RDONLY_FW; }

NvsLocalDev* device(intptr_t value) {
    auto* d = reinterpret_cast<NvsLocalDev*>(value);
    // The address is compared before open is read, so a foreign value is never dereferenced; after
    // a close the old value yields null.
    return d == &nvsLocalDev && d->open ? d : nullptr;
}

int setLength(NvsLocalDev* d, int length) {
    if (eeNvsSetDataLength(length) != 0) return fail(kEio);
    d->dataLength = length;
    return 0;
}

}  // namespace

extern "C" {

intptr_t nvsOpen(DEV_HDR*, const char* name, int flags, int) {
    std::lock_guard<std::mutex> lk(g_lock);
    NvsLocalDev* d = &nvsLocalDev;
    if (!isFile(name, false)) return fail(kEnoent);
    // Refusals come before any change to the store, so a second open with O_TRUNC_FW cannot cut
    // the file in use.
    if (d->open) return fail(kEbusy);
    if (flags & O_TRUNC_FW && !writable(flags)) return fail(kEacces);
    int length = 0;
    // Also fails when the header cannot be read; without O_CREAT_FW both cases end as kEnoent.
    if (eeNvsGetDataLength(&length) != 0) {
        if (!(flags & O_CREAT_FW)) return fail(kEnoent);
        if (setLength(d, 0) != 0) return -1;
        length = 0;
    }
    d->dataLength = length;
    if (flags & O_TRUNC_FW && length != 0 && setLength(d, 0) != 0) return -1;
    d->flags = flags;
    d->position = 0;
    // Set last, so that a failed open leaves the device free.
    d->open = true;
    return reinterpret_cast<intptr_t>(d);
}

intptr_t nvsCreat(DEV_HDR* dev, const char* name, int mode) {
    return nvsOpen(dev, name, O_RDWR_FW | O_CREAT_FW | O_TRUNC_FW, mode);
}

int nvsClose(intptr_t value) {
    std::lock_guard<std::mutex> lk(g_lock);
    NvsLocalDev* d = device(value);
    if (!d) return fail(9);
    d->open = false;
    return 0;
}

int nvsRead(intptr_t value, char* buffer, int length) {
    std::lock_guard<std::mutex> lk(g_lock);
    NvsLocalDev* d = device(value);
    if (!d) return fail(9);
    if (!readable(d->flags)) return fail(kEacces);
    if (length < 0) return fail(kEinval);
    // Bytes left before the end: with 11 stored, position 6 and length 16, n becomes 5. At the end
    // n is 0 and the read returns 0, not an error.
    int n = d->dataLength - d->position;
    if (n > length) n = length;
    if (n <= 0) return 0;
    if (eeNvsRead(d->position, buffer, n) != n) return fail(kEio);
    d->position += n;
    return n;
}

int nvsWrite(intptr_t value, const char* buffer, int length) {
    std::lock_guard<std::mutex> lk(g_lock);
    NvsLocalDev* d = device(value);
    if (!d) return fail(9);
    if (!writable(d->flags)) return fail(kEacces);
    if (d->flags & O_APPEND_FW) {
        int n = 0;
        if (eeNvsGetDataLength(&n) != 0) return fail(kEio);
        // Moves to the end before each write, whatever an earlier seek or read set.
        d->position = n;
    }
    if (length < 0 || d->position + length > d->size) return fail(kEinval);
    if (eeNvsWrite(d->position, buffer, length) != length) return fail(kEio);
    d->position += length;
    // The data is written before the length, so a failed data write leaves the header as it was.
    // The length only grows here: 3 bytes written at position 6 of 11 end at 9 and leave it at 11.
    if (d->position > d->dataLength && setLength(d, d->position) != 0) return -1;
    return length;
}

int nvsRemove(DEV_HDR*, const char* name) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!isFile(name, true)) return fail(kEnoent);
    if (nvsLocalDev.open) return fail(kEbusy);
    // Does not ask whether a file exists, so a remove on an empty store also returns 0.
    return eeNvsSetDataLength(NVS_NO_FILE) == 0 ? 0 : fail(kEio);
}

int nvsIoctl(intptr_t value, int command, intptr_t argument) {
    std::lock_guard<std::mutex> lk(g_lock);
    NvsLocalDev* d = device(value);
    if (!d) return fail(9);
    switch (command) {
        case FIONREAD: *reinterpret_cast<int*>(argument) = d->dataLength - d->position; return 0;
        case FIOSEEK:
            if (argument < 0 || argument >= d->size) return fail(kEinval);
            // A seek past the end lengthens the file through the header alone; the bytes in the
            // gap keep what the EEPROM held.
            if (argument > d->dataLength && setLength(d, int(argument)) != 0) return -1;
            d->position = int(argument);
            return 0;
        case FIOWHERE: *reinterpret_cast<int*>(argument) = d->position; return 0;
        case FIOGETNAME: strcpy(reinterpret_cast<char*>(argument), kFileName); return 0;
        case FIONFREE: *reinterpret_cast<int*>(argument) = d->size - d->dataLength; return 0;
        case FIORMDIR:
            // The one file is open (this call comes through it), so it cannot go.
            return fail(isFile(reinterpret_cast<const char*>(argument), false) ? kEacces : kEnoent);
        case FIOFSTATGET: {
            auto* st = reinterpret_cast<NvsStat*>(argument);
            st->st_dev = &d->header;
            st->st_size = d->dataLength;
            st->st_mode = NVS_S_IFREG | (readable(d->flags) ? NVS_S_IRUSR : 0) |
                          (writable(d->flags) ? NVS_S_IWUSR : 0);
            st->st_flags = d->flags;
            return 0;
        }
        case FIOTRUNC:
            if (argument < 0 || argument >= d->size) return fail(kEinval);
            if (setLength(d, int(argument)) != 0) return -1;
            // Keeps the position inside the shortened file: from 11, a cut to 4 moves it to 4.
            if (d->position > d->dataLength) d->position = d->dataLength;
            return 0;
        default: return fail(kNotSupported);
    }
}

int nvsDevDelete(const char* name) {
    const char* rest = nullptr;
    DEV_HDR* h = iosDevFind(name, &rest);
    if (!h) return -1;
    // Only this driver's own record may be removed, whatever device the name lookup found.
    if (h != &nvsLocalDev.header || h->drvNum != nvsDrvNum || strcmp(h->name, kDeviceName) != 0)
        return fail(0x000C0003);
    iosDevDelete(h);
    nvsLocalDev.open = false;
    return 0;
}

int nvsInit(void) {
    nvsDevDelete(kDeviceName);
    nvsLocalDev.open = false;
    // Returns before iosDevAdd, so without an EEPROM no device is registered.
    if (eeNvsInit() != 0) return -1;
    nvsLocalDev.size = eeNvsGetSize();
    // 0 means not installed: a repeated nvsInit reuses the driver number, and a failed install
    // goes back to 0 to be tried again.
    if (!nvsDrvNum) {
        nvsDrvNum = iosDrvInstall(nvsCreat, nvsRemove, nvsOpen, nvsClose, nvsRead, nvsWrite, nvsIoctl);
        if (nvsDrvNum == -1) return (nvsDrvNum = 0, -1);
    }
    return iosDevAdd(&nvsLocalDev.header, kDeviceName, nvsDrvNum);
}

}  // extern "C"
