// Loading the "rtlcp" driver: the PCI probe with its power-on self-test, the load string, the
// control record, the rings and the buffer pool, and unloading.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "netif/rtlcp/rtl_drv.h"

namespace rtlcp {
namespace {

// Accepted PCI (vendor, device) pairs, searched in this order.
struct Board { int vendor, device; };
constexpr Board rtl81x9Brds[] = {{0x10EC, 0x8129}, {0x10EC, 0x8139}, {0x90EC, 0x8139}};

constexpr int kPciCommand = 0x04, kPciLatency = 0x0D, kPciCacheLine = 0x0C;
constexpr uint16_t kPciBusMaster = 0x4;
constexpr uint8_t kLatencyTimer = 0xF0;
constexpr size_t kSelftestBytes = 614400;
constexpr uint32_t kLoadFlagsExtra = 0xA0000;
// Two free bytes plus the 14-byte Ethernet header put the IP header 16 bytes into the cluster, a
// multiple of four. They also leave room for the checksum word that rtlEndLoad enables from an
// offset of 2.
constexpr int kRxOffset = 2;

// The units' PCI handles and register windows, found by sysRtlPciInit for rtlEndLoad.
struct UnitBoard { int handle = -1; uintptr_t base = 0; int vector = 0, level = 0; };
// Indexed by unit number. An entry is filled before the self-test runs, so it can hold values for
// a unit whose load then failed.
UnitBoard g_units[kMaxUnits];

const char kBang[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";

// The reason is printed as a line of its own between the banners, so it must end with a newline.
void selftestFailed(const char* why) {
    kkprintf("%s%s!!!!   Realtek MAC/PHY Selftest Failed !!!!\n%s%s", kBang, kBang, why, kBang);
}

// The next field of a colon-separated string; null when there is none.
char* nextField(char** cursor) {
    // Cuts the string in place and moves the cursor past the colon. "1:0x2" yields "1", then
    // "0x2", then null; an empty field between two colons comes back as an empty string, not null.
    char* s = *cursor;
    if (!s || !*s) return nullptr;
    char* colon = std::strchr(s, ':');
    if (colon) {
        *colon = '\0';
        *cursor = colon + 1;
    } else {
        *cursor = s + std::strlen(s);
    }
    return s;
}

}  // namespace

bool revisionSupported(uint32_t txConfig) {
    // Only bits 30 to 25 identify the revision, so the other bits of the register do not matter:
    // 0x77000600 masks to 0x76000000 and is accepted.
    const uint32_t rev = txConfig & kRevisionMask;
    return rev == kRevisionA || rev == kRevisionB;
}

// Reads twelve fields: unit, two bases, PCI memory base, vector, level, memory address, size and
// width, CSR offset, receive offset and flags. They are split before any is stored, so a string
// that is too short leaves the record unchanged.
int rtlInitParse(RtlDrv* d, const char* loadString) {
    char buffer[320];
    std::snprintf(buffer, sizeof buffer, "%s", loadString);
    char* cursor = buffer;
    char* f[12];
    for (char*& field : f) {
        field = nextField(&cursor);
        if (!field) return -1;
    }
    d->unit = std::atoi(f[0]);
    const bool baseNone = std::strcmp(f[1], "-1") == 0;
    const bool base2None = std::strcmp(f[2], "-1") == 0;
    if (baseNone && base2None) return -1;
    // The first base wins unless it is "-1", in which case the second is used; with both "-1" the
    // parse has already failed. Base 0 in the conversions accepts both decimal and 0x numbers.
    d->base = baseNone ? std::strtoull(f[2], nullptr, 0) : std::strtoull(f[1], nullptr, 0);
    d->base2 = base2None ? 0 : std::strtoull(f[2], nullptr, 0);
    if (!baseNone) d->flags |= kFlagMemMapped;
    d->pciMemBase = std::strtoull(f[3], nullptr, 0);
    d->ivec = int(std::strtol(f[4], nullptr, 0));
    d->ilevel = int(std::strtol(f[5], nullptr, 0));
    d->memAdrs = std::strtol(f[6], nullptr, 0);
    d->memSize = std::strtol(f[7], nullptr, 0);
    d->memWidth = std::strtol(f[8], nullptr, 0);
    d->csrOffset = uint32_t(std::strtoul(f[9], nullptr, 0));
    d->offset = int(std::strtol(f[10], nullptr, 0));
    // The flags are merged, not assigned, to keep the kFlagMemMapped bit set above.
    d->flags |= uint32_t(std::strtoul(f[11], nullptr, 0));
    return 0;
}

// The chip reads and writes the descriptors while the driver does: each word is one aligned
// load or store, and the ownership bit orders the buffer's contents around it.
uint32_t descWord(const uint8_t* ring, int index, int word) {
    // Descriptors are 16 bytes of four words: word 2 of descriptor 3 is at byte 3 * 16 + 2 * 4 =
    // 56.
    const auto* w = reinterpret_cast<const uint32_t*>(ring + index * kDescBytes + word * 4);
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

void setDescWord(uint8_t* ring, int index, int word, uint32_t value) {
    auto* w = reinterpret_cast<uint32_t*>(ring + index * kDescBytes + word * 4);
    // The release store makes earlier writes visible first, so a caller handing over a descriptor
    // must write word 0, with its ownership bit, after the other words.
    __atomic_store_n(w, value, __ATOMIC_RELEASE);
}

namespace {
uint8_t* allocRing(void** raw, int count) {
    // The slack covers the alignment below: 64 descriptors take 1024 bytes, the round-up skips at
    // most 255, and 1024 + 271 = 1295 bytes are allocated.
    const size_t bytes = size_t(count) * kDescBytes + kRingSlack;
    *raw = cacheDmaMalloc(bytes);
    if (!*raw) return nullptr;
    std::memset(*raw, 0, bytes);
    // The ring is the rounded-up address, while raw keeps the address that cacheDmaFree needs.
    // Freeing the aligned pointer instead would be wrong.
    const uintptr_t p = (uintptr_t(*raw) + kRingAlign - 1) & ~uintptr_t(kRingAlign - 1);
    // The zeros are pushed to memory before the cache lines are dropped; in the opposite order
    // they could be lost.
    cacheFlush(*raw, bytes);
    cacheInvalidate(*raw, bytes);
    return reinterpret_cast<uint8_t*>(p);
}
}  // namespace

int rtlInitMem(RtlDrv* d) {
    // Shared memory is not supported: the driver allocates its own DMA-safe memory.
    if (d->memAdrs != -1) return -1;
    d->rxRing = allocRing(&d->rxRingMem, d->rxCount);
    d->txRing = allocRing(&d->txRingMem, d->txCount);
    // A partial allocation stays in the record, and the caller must release it with rtlFreeMem, as
    // the failure path of rtlEndLoad does.
    if (!d->rxRing || !d->txRing) return -1;
    d->rxBytes = size_t(d->rxCount) * kDescBytes + kRingSlack;
    return rtlPoolCreate(d, kPoolBlocks, kClusterBytes) ? 0 : -1;
}

// Also runs after a load that failed early, when rings or pool may not exist yet. The ring
// pointers are cleared so that a second call does not free them again.
void rtlFreeMem(RtlDrv* d) {
    rtlPoolDestroy(d);
    if (d->rxRingMem) cacheDmaFree(d->rxRingMem);
    if (d->txRingMem) cacheDmaFree(d->txRingMem);
    d->rxRingMem = d->txRingMem = nullptr;
    d->rxRing = d->txRing = nullptr;
}

}  // namespace rtlcp

using namespace rtlcp;

extern "C" {

int sysRtlPciInit(int unit) {
    if (unit < 0 || unit >= kMaxUnits) return -1;
    int bus = -1, dev = 0, func = 0;
    const Board* found = nullptr;
    for (const Board& b : rtl81x9Brds) {
        // The unit number is the index among boards with the same ID pair, and the first pair that
        // has such a board ends the search.
        if (pciFindDevice(b.vendor, b.device, unit, &bus, &dev, &func) == 0) {
            found = &b;
            break;
        }
    }
    if (!found) {
        kkprintf("sysRtlPciInit: pciFindDevice: Device NOT found!!! - Aborting...\n");
        return -1;
    }
    kkprintf("sysRtlPciInit: vid:did(0x%x:0x%x), Realtek device found!\n", unsigned(found->vendor),
             unsigned(found->device));
    UnitBoard& u = g_units[unit];
    u.handle = bus;
    u.base = pciGetBaseAddress(bus, 0);
    uint8_t line = 0;
    pciConfigInByte(bus, dev, func, kPciInterruptLine, &line);
    u.level = line;
    u.vector = pciGetVector(bus);
    uint16_t command = 0;
    pciConfigInWord(bus, dev, func, kPciCommand, &command);
    // The chip needs bus mastering to move data by DMA, so it is enabled before the self-test. The
    // other command bits are kept.
    pciConfigOutWord(bus, dev, func, kPciCommand, uint16_t(command | kPciBusMaster));
    pciConfigOutByte(bus, dev, func, kPciLatency, kLatencyTimer);

    void* buffer = cacheDmaMalloc(kSelftestBytes);
    if (!buffer) {
        selftestFailed("!!!!   (cacheDmaMalloc failure)        !!!!\n");
        return -1;
    }
    const int result = rtlPerformSelftest(buffer, kSelftestBytes, u.base, u.vector);
    if (result != 0) {
        cacheDmaFree(buffer);
        selftestFailed("!!!!   (rtlPerformSelftest failure)    !!!!\n");
        return -1;
    }
    kkprintf("Realtek MAC/PHY Selftest OK\n");
    cacheDmaFree(buffer);
    return 0;
}

END_OBJ* sysRtlEndLoad(char* initString, void*) {
    if (!initString) return nullptr;
    // An empty string asks for the driver's name, which is written into the caller's buffer, so
    // that buffer needs at least 6 bytes. Null is the normal return in this case.
    if (initString[0] == '\0') {
        std::strcpy(initString, kDevName);   // the name query
        return nullptr;
    }
    const int unit = std::atoi(initString);
    if (unit < 0 || unit >= kMaxUnits) return nullptr;
    if (sysRtlPciInit(unit) != 0) return nullptr;
    const UnitBoard& u = g_units[unit];
    char loadString[320];
    const size_t n = std::strlen(initString);
    // "0" and "0:" must give the same load string; a doubled colon would add an empty field and
    // shift the ones after it.
    const char* sep = (n && initString[n - 1] == ':') ? "" : ":";
    // The fields follow the order rtlInitParse reads. The memory address is passed as -1 because
    // rtlInitMem rejects anything else.
    std::snprintf(loadString, sizeof loadString, "%s%s0x%lx:0x%x:0x%x:%d:%d:-1:-1:-1:0x%x:%d:0x%x",
                  initString, sep, static_cast<unsigned long>(u.base), 0u, 0u, u.vector, u.level,
                  0u, kRxOffset, unsigned(kLoadFlagsExtra));
    END_OBJ* end = rtlEndLoad(loadString);
    if (!end) kkprintf("rtlEndLoad: Failed to load driver\n");
    return end;
}

// Creates the record, registers it with the LAN port layer, then parses, allocates, checks the
// chip and sets up the END object. The returned object lies inside the record, which rtlUnload
// later deletes.
END_OBJ* rtlEndLoad(char* loadString) {
    if (!loadString) return nullptr;
    rtlSetMacState(nullptr, netif::kMacLoading);
    RtlDrv* d = new (std::nothrow) RtlDrv();
    if (!d) return nullptr;
    // The port layer is detached before the record is deleted, so it is not left with a pointer to
    // freed memory.
    auto fail = [d]() -> END_OBJ* {
        netif::lanPortInstallDriver(netif::kDriverRtl, nullptr);
        rtlFreeMem(d);
        delete d;
        return nullptr;
    };
    d->lan.owner = d;
    d->lan.restart = [](void* owner) { fpDriverRestartRealtek(owner); };
    netif::lanPortInstallDriver(netif::kDriverRtl, &d->lan);
    if (rtlInitParse(d, loadString) != 0) return fail();
    d->flags |= kFlagCacheFuncs;
    d->pciHandle = g_units[d->unit].handle;
    if (rtlInitMem(d) != 0) return fail();
    // This register read needs the base address from rtlInitParse, so it cannot move ahead of the
    // parse.
    if (!revisionSupported(rd32(d, TX_CONFIG))) return fail();
    d->chipType = kChipTypeCPlus;
    rtlSetMacState(d, netif::kMacLoaded);
    rtlRestartSetup(d);
    if (endObjInit(&d->end, d, kDevName, d->unit, &rtlFuncTable, kDevDescription) != 0)
        return fail();
    if (endMib2Init(&d->end, kIfTypeEthernetCsmacd, d->mac, 6, kMtu, 0) != 0) return fail();
    END_FLAGS_SET(&d->end, kEndFlags);
    // The C+ mode checks received checksums into the word in front of each frame (when the
    // load string leaves room for it), and fills in and cuts what it sends.
    d->end.rxChecksumWord = d->offset >= 2 ? END_RX_CSUM_STATUS : END_RX_CSUM_NONE;
    d->end.txOffloads = END_TX_CSUM_IP4 | END_TX_TSO4;
    d->lan.end = &d->end;
    return &d->end;
}

int rtlUnload(void* drv) {
    RtlDrv* d = static_cast<RtlDrv*>(drv);
    // The unit is stopped and detached while its rings and pool still exist; the record itself
    // goes last because rtlFreeMem reads it.
    if (d->started) rtlStop(d);
    netif::lanPortInstallDriver(netif::kDriverRtl, nullptr);
    endObjectUnload(&d->end);
    rtlFreeMem(d);
    delete d;
    return 0;
}

}  // extern "C"
