// The secure store: the store's image in memory with its item area in plain form, opened once
// at start and rewritten whole on every item change.
//
// "/sfs/security/storage" is the card's 64 KB secure-storage area. It holds two copies of the
// store, each of cKeySecStoreLength bytes with a generation number in its last four bytes. A
// change is written over the older copy only, so a power cut at any moment leaves the other
// copy whole, and the opening takes the whole copy of the higher generation.
#include "security/sec_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "config/keys/security_keys.h"
#include "config/sfs/sfs.h"
#include "platform/checksum/checksum.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"

namespace {

using namespace sec;

constexpr char kFile[] = "/sfs/security/storage";
constexpr uint32_t kAreaBytes = 0x10000;   // the secure-storage area that holds both copies
constexpr char kVersion11[] = "SECSTORE_1.1";
constexpr char kVersion10[] = "SECSTORE_1.0";
constexpr uint32_t kStoreAddress = 0x20000;
constexpr uint32_t kChecksumOffset = 13;
constexpr uint32_t kSeedOffset = 17;
constexpr uint32_t kAreaOffset = 81;
constexpr uint32_t kItemHeader = 8;
constexpr int kItems = 6;
constexpr uint32_t kOldFreeExtra = 80;   // the free item of version 1.0 is this much longer

std::recursive_mutex g_lock;
std::vector<uint8_t> g_image;   // the current copy with the plain item area
bool g_open = false;
uint32_t g_slot = 0;            // the copy that holds the current store
uint32_t g_generation = 0;
uint32_t g_storeAddress = kStoreAddress, g_storeLength = kStoreFileLength;

uint32_t plainLength() { return g_storeLength - 97; }
uint32_t cipherLength() { return plainLength() + 1; }

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t checksumOf(const std::vector<uint8_t>& file) {
    CrcState s{};
    crcbuf(file.data() + kSeedOffset, uint32_t(file.size()) - kSeedOffset, &s);
    return s.checksum;
}

// The items of a plain area are whole: tags 1 to 5 and 0 in order, lengths that fill the area.
bool itemsWhole(const uint8_t* area, uint32_t length) {
    uint32_t at = 0;
    for (int i = 0; i < kItems; ++i) {
        if (at + kItemHeader > length) return false;
        const uint32_t tag = rd32(area + at), n = rd32(area + at + 4);
        if (tag != uint32_t(i == kItems - 1 ? 0 : i + 1) || n > length - at - kItemHeader) return false;
        at += kItemHeader + n;
    }
    return at == length;
}

// The offset in the image of the item's header, 0 when the walk meets a wrong tag.
uint32_t itemOffset(uint32_t tag) {
    uint32_t at = kAreaOffset;
    for (int i = 0; i < kItems; ++i) {
        const uint32_t t = rd32(&g_image[at]);
        if (t != uint32_t(i == kItems - 1 ? 0 : i + 1)) return 0;
        if (t == tag) return at;
        at += kItemHeader + rd32(&g_image[at + 4]);
    }
    return 0;
}

// Both copies as the area holds them.
std::vector<uint8_t> readArea() {
    std::vector<uint8_t> out;
    const int fd = vx::open(kFile, O_RDONLY_FW, 0);
    if (fd < 0) return out;
    out.resize(kAreaBytes);
    size_t got = 0;
    while (got < out.size()) {
        const int n = vx::read(fd, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    vx::close(fd);
    out.resize(got);
    return out;
}

uint32_t generationOf(const std::vector<uint8_t>& copy) { return rd32(copy.data() + copy.size() - 4); }

// The file's image enciphered: the header of the plain image, the enciphered area, the
// generation in the last four bytes, the checksum.
std::vector<uint8_t> enciphered(const std::vector<uint8_t>& plain, uint32_t generation) {
    std::vector<uint8_t> file(g_storeLength + 16, 0);
    std::memcpy(file.data(), plain.data(), kAreaOffset);
    int n = 0;
    if (secUtils_encryptData(plain.data() + kAreaOffset, file.data() + kAreaOffset, int(plainLength()), &n) != 0 ||
        uint32_t(n) != cipherLength())
        return {};
    file.resize(g_storeLength);
    std::memset(file.data() + kAreaOffset + cipherLength(), 0, g_storeLength - kAreaOffset - cipherLength());
    wr32(file.data() + g_storeLength - 4, generation);
    wr32(file.data() + kChecksumOffset, checksumOf(file));
    return file;
}

// One copy written over the older one; the current one is never touched.
bool writeCopy(uint32_t slot, const std::vector<uint8_t>& file) {
    const int fd = vx::open(kFile, O_RDWR_FW, 0);
    if (fd < 0) return false;
    bool ok = vx::ioctl(fd, SFS_FIOSEEK, intptr_t(slot * g_storeLength)) == 0 &&
              vx::write(fd, file.data(), file.size()) == int(file.size());
    ok = vx::close(fd) == 0 && ok;
    return ok;
}

bool checksumRight(const std::vector<uint8_t>& file) {
    return file.size() == g_storeLength && rd32(file.data() + kChecksumOffset) == checksumOf(file);
}

// A new, empty store under the seed given (or a new one).
bool makeNew(std::vector<uint8_t>* image, const uint8_t* seed) {
    image->assign(g_storeLength, 0);
    std::memcpy(image->data(), kVersion11, sizeof kVersion11);
    if (seed) std::memcpy(image->data() + kSeedOffset, seed, SEC_SEED_SIZE);
    else if (secUtils_initSeedKey(image->data() + kSeedOffset) != 0) return false;
    uint8_t* area = image->data() + kAreaOffset;
    uint32_t at = 0;
    for (int i = 1; i <= 5; ++i) {
        wr32(area + at, uint32_t(i));
        wr32(area + at + 4, 1);
        at += kItemHeader + 1;
    }
    wr32(area + at, kTagFree);
    wr32(area + at + 4, plainLength() - at - kItemHeader);
    return true;
}

// The plain image of a whole copy; empty when it cannot be deciphered or its items are not whole.
std::vector<uint8_t> decipher(const std::vector<uint8_t>& file) {
    if (secUtils_generateAesKey(file.data() + kSeedOffset) != 0) return {};
    std::vector<uint8_t> image(g_storeLength + 16, 0);
    std::memcpy(image.data(), file.data(), kAreaOffset);
    int n = 0;
    if (secUtils_decryptData(file.data() + kAreaOffset, image.data() + kAreaOffset, int(cipherLength()), &n) != 0 ||
        uint32_t(n) != plainLength() || !itemsWhole(image.data() + kAreaOffset, plainLength()))
        return {};
    image.resize(g_storeLength);
    return image;
}

// A version 1.0 copy in the version 1.1 layout; empty when its items are not whole.
std::vector<uint8_t> convertOld(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> image = file;
    std::memcpy(image.data(), kVersion11, sizeof kVersion11);
    std::memmove(image.data() + kAreaOffset, file.data() + kSeedOffset, g_storeLength - kAreaOffset);
    std::memset(image.data() + g_storeLength - 15, 0, 15);
    if (secUtils_initSeedKey(image.data() + kSeedOffset) != 0) return {};
    // The free item of the old layout is 80 bytes longer: one shorter than that is damaged.
    uint8_t* area = image.data() + kAreaOffset;
    uint32_t at = 0;
    for (int i = 1; i <= 5 && at + kItemHeader <= plainLength(); ++i) at += kItemHeader + rd32(area + at + 4);
    if (at + kItemHeader > plainLength() || rd32(area + at + 4) < kOldFreeExtra) return {};
    wr32(area + at + 4, rd32(area + at + 4) - kOldFreeExtra);
    if (!itemsWhole(area, plainLength())) return {};
    if (secUtils_generateAesKey(image.data() + kSeedOffset) != 0) return {};
    return image;
}

bool g_seedChanged = false;

bool open() {
    g_seedChanged = false;
    const std::vector<uint8_t> area = readArea();
    if (area.size() < 2 * g_storeLength) return false;
    std::vector<uint8_t> copies[2] = {std::vector<uint8_t>(area.begin(), area.begin() + g_storeLength),
                                      std::vector<uint8_t>(area.begin() + g_storeLength, area.begin() + 2 * g_storeLength)};
    bool whole[2], current[2];
    for (int i = 0; i < 2; ++i) {
        whole[i] = checksumRight(copies[i]);
        current[i] = whole[i] && std::memcmp(copies[i].data(), kVersion11, sizeof kVersion11) == 0;
    }
    // The whole copy of the higher generation, the other when that one cannot be read.
    int order[2] = {0, 1};
    if (current[0] && current[1] && int32_t(generationOf(copies[1]) - generationOf(copies[0])) > 0) std::swap(order[0], order[1]);
    else if (!current[0]) std::swap(order[0], order[1]);
    std::vector<uint8_t> image;
    uint32_t slot = 0, generation = 0;
    for (int i : order) {
        if (!current[i]) continue;
        image = decipher(copies[i]);
        if (!image.empty()) {
            slot = uint32_t(i);
            generation = generationOf(copies[i]);
            break;
        }
        kkprintf("secure store: copy %d cannot be deciphered\n", i);
    }
    bool rewrite = false;
    if (image.empty()) {
        for (int i : {0, 1})
            if (whole[i] && std::memcmp(copies[i].data(), kVersion10, sizeof kVersion10) == 0) {
                image = convertOld(copies[i]);
                kkprintf("secure store: the version 1.0 store %s\n", image.empty() ? "is damaged" : "is converted");
                g_seedChanged = !image.empty();
                slot = uint32_t(i);
                break;
            }
        rewrite = true;
    }
    if (image.empty()) {
        // A store made again keeps the seed its header still names: the persistent store was
        // read under the device key of that seed.
        const uint8_t* seed = nullptr;
        for (const auto& c : copies)
            if (!seed && std::memcmp(c.data(), kVersion11, sizeof kVersion11) == 0) seed = c.data() + kSeedOffset;
        const bool anything = std::any_of(area.begin(), area.end(), [](uint8_t b) { return b != 0 && b != 0xff; });
        if (anything) kkprintf("secure store: %s is damaged (checksum or version); a new store replaces it\n", kFile);
        if (!makeNew(&image, seed)) return false;
        if (secUtils_generateAesKey(image.data() + kSeedOffset) != 0) return false;
        g_seedChanged = seed == nullptr;
        slot = 1;   // the new store goes to copy 0
    }
    g_image = image;
    g_slot = slot;
    g_generation = generation;
    // An unchanged store is not rewritten.
    if (!rewrite && !g_seedChanged) return true;
    const std::vector<uint8_t> out = enciphered(g_image, g_generation + 1);
    if (out.empty() || !writeCopy(g_slot ^ 1, out)) return false;
    g_slot ^= 1;
    ++g_generation;
    return true;
}

}  // namespace

extern "C" {

int initSecStorage(void) {
    if (dmCreateUint32(cKeySecStoreAddress, dmGetDefault, nullptr, nullptr, kStoreAddress, &g_storeAddress, 1) != 0 &&
        errno != S_dm_KEY_EXISTS)
        return -1;
    if (dmCreateUint32(cKeySecStoreLength, dmGetDefault, nullptr, nullptr, kStoreFileLength, &g_storeLength, 1) != 0 &&
        errno != S_dm_KEY_EXISTS)
        return -1;
    return 0;
}

int createSecStorage1_1(void) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (g_open) return 0;
    uint32_t length = kStoreFileLength;
    // Two copies share the area.
    if (dmGetUint32(cKeySecStoreLength, &length, 0) >= 0 && length > 1024 && length <= kAreaBytes / 2)
        g_storeLength = length;
    if (open()) {
        g_open = true;
        return 0;
    }
    g_image.clear();
    vx::remove(kFile);
    kkprintf("secure store: %s cannot be opened; the store stays closed until the next start\n", kFile);
    return -1;
}

int secStoreSeedChanged(void) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return g_seedChanged ? 1 : 0;
}

int secStoreIsOpen(void) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return g_open ? 1 : 0;
}

void secStoreClose(void) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    std::fill(g_image.begin(), g_image.end(), 0);
    g_image.clear();
    g_open = false;
}

int getSecStoreTagFromDMKey(uint32_t key) {
    switch (key) {
    case cKeySslNewKeys: return kTagNewKeys;
    case cKeySslNewCertificate: return kTagNewCert;
    case cKeySslKeys: return kTagKeys;
    case cKeySslCertificate: return kTagCert;
    case cKeyTlsTrustedCaCert: return kTagTrustedCa;
    default: return -1;
    }
}

int getSecStoreDataObject(uint32_t tag, uint8_t** data) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_open || tag > kTagTrustedCa) return -1;
    const uint32_t at = itemOffset(tag);
    if (!at) return -1;
    const uint32_t n = rd32(&g_image[at + 4]);
    if (data) *data = &g_image[at + kItemHeader];
    if (tag != kTagFree && n == 1 && g_image[at + kItemHeader] == 0) return 0;
    return int(n);
}

int secStoreCopyItem(uint32_t tag, uint8_t* buffer, uint32_t size) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    uint8_t* data = nullptr;
    const int n = getSecStoreDataObject(tag, &data);
    if (n < 0) return -1;
    // Items may be longer than a caller's buffer: never copy past it.
    if (uint32_t(n) > size) {
        errno = S_dm_TOO_LONG;
        return -1;
    }
    std::memcpy(buffer, data, size_t(n));
    if (uint32_t(n) < size) buffer[n] = 0;
    return n;
}

int getSecStoreLenLeft(uint32_t tag) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_open) return -1;
    const uint32_t at = itemOffset(tag), free = itemOffset(kTagFree);
    if (!at || !free) return -1;
    return int(rd32(&g_image[at + 4]) + rd32(&g_image[free + 4]));
}

int setSecStoreDataObject(uint32_t tag, uint32_t length, const uint8_t* data) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_open || tag < kTagNewKeys || tag > kTagTrustedCa) return -1;
    static const uint8_t kEmpty = 0;
    if (length < 2 || !data || data[0] == 0) {
        length = 1;
        data = &kEmpty;
    }
    const uint32_t at = itemOffset(tag), free = itemOffset(kTagFree);
    if (!at || !free) return -1;
    const uint32_t old = rd32(&g_image[at + 4]), freeLength = rd32(&g_image[free + 4]);
    if (old == length && std::memcmp(&g_image[at + kItemHeader], data, length) == 0) return 0;
    if (length > old && length - old > freeLength) return -1;
    // Kept to be put back when the file cannot be written: the image never differs from it.
    const std::vector<uint8_t> before = g_image;
    const uint32_t areaEnd = kAreaOffset + plainLength();
    const uint32_t tail = at + kItemHeader + old;   // first byte after the item
    if (length != old) {
        // The following items move; the free item (last) shrinks or grows by the difference.
        const uint32_t moved = areaEnd - tail - (length > old ? length - old : 0);
        std::memmove(&g_image[at + kItemHeader + length], &g_image[tail], moved);
        if (length < old) std::memset(&g_image[areaEnd - (old - length)], 0, old - length);
        const uint32_t newFree = free + (length > old ? length - old : 0) - (length < old ? old - length : 0);
        wr32(&g_image[newFree + 4], length > old ? freeLength - (length - old) : freeLength + (old - length));
    }
    wr32(&g_image[at + 4], length);
    std::memcpy(&g_image[at + kItemHeader], data, length);
    const std::vector<uint8_t> out = enciphered(g_image, g_generation + 1);
    if (out.empty() || !writeCopy(g_slot ^ 1, out)) {
        g_image = before;
        return -1;
    }
    g_slot ^= 1;
    ++g_generation;
    return 0;
}

}  // extern "C"
