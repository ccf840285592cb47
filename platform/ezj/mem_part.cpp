// Memory partitions: a first-fit allocator with boundary tags over a caller's pool.
//
// Each block has a 16-byte header: magic, half-word count of the payload (read three words
// before the payload by memSizeOfBlock), payload size of the block physically before it, and
// flags. Free blocks are linked through their payload.
#include <cstring>
#include <mutex>

#include "platform/ezj/ezj.h"

namespace {

constexpr uint32_t kMagic = 0x48454150;   // "HEAP"
constexpr uint32_t kFree = 1;
constexpr size_t kHeader = 16;
constexpr size_t kAlign = 16;
constexpr size_t kMinPayload = 16;        // room for the free-list links

// Must stay exactly kHeader bytes, with halfWords at offset 4: that is 12 bytes before the
// payload, where memSizeOfBlock reads it.
struct Header {
    uint32_t magic;
    uint32_t halfWords;   // payload bytes / 2
    uint32_t prevSize;    // payload bytes of the previous block, 0 for the first
    uint32_t flags;
    size_t size() const { return size_t(halfWords) * 2; }
    // Halving loses nothing, because block sizes are multiples of kAlign.
    void setSize(size_t s) { halfWords = uint32_t(s / 2); }
    char* payload() { return reinterpret_cast<char*>(this) + kHeader; }
};

// Lives in the payload's first bytes, so it is valid only while the block is free; an allocated
// block's owner overwrites it.
struct FreeLinks {
    Header* next;
    Header* prev;
};

}  // namespace

// Blocks lie back to back from begin to end, so neighbours are found by arithmetic and only free
// blocks are linked. The helpers take no lock: callers hold mutex. bytesAlloc counts payload
// bytes, not headers.
struct MemPart {
    std::mutex mutex;
    char* begin = nullptr;
    char* end = nullptr;
    Header* freeList = nullptr;
    size_t bytesAlloc = 0;
    size_t blocksAlloc = 0;

    FreeLinks* links(Header* h) { return reinterpret_cast<FreeLinks*>(h->payload()); }

    Header* next(Header* h) {
        char* n = h->payload() + h->size();
        return n + kHeader <= end ? reinterpret_cast<Header*>(n) : nullptr;
    }
    // Relies on prevSize, so whoever changes a block's size must call fixNextPrev before the block
    // after it is freed.
    Header* prev(Header* h) {
        if (reinterpret_cast<char*>(h) == begin) return nullptr;
        return reinterpret_cast<Header*>(reinterpret_cast<char*>(h) - kHeader - h->prevSize);
    }
    // Leaves kFree set; the caller clears it or merges the block away.
    void unlink(Header* h) {
        FreeLinks* l = links(h);
        if (l->prev) links(l->prev)->next = l->next; else freeList = l->next;
        if (l->next) links(l->next)->prev = l->prev;
    }
    void push(Header* h) {
        h->flags |= kFree;
        links(h)->prev = nullptr;
        links(h)->next = freeList;
        if (freeList) links(freeList)->prev = h;
        freeList = h;
    }
    void fixNextPrev(Header* h) {
        if (Header* n = next(h)) n->prevSize = uint32_t(h->size());
    }
};

namespace {

size_t roundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

Header* headerOf(const void* p) {
    return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(p)) - kHeader);
}

MemPart g_sysPart;

// One free block over the aligned part of the pool; the part's mutex is held.
void initPart(MemPart* part, char* pool, uint32_t size) {
    auto start = reinterpret_cast<uintptr_t>(pool);
    uintptr_t aligned = (start + kAlign - 1) / kAlign * kAlign;
    // A 100-byte pool at 0x1008 starts at 0x1010, leaving 92 bytes, rounded down to 80: one header
    // and a 64-byte payload.
    size_t usable = (size - (aligned - start)) / kAlign * kAlign;
    part->begin = reinterpret_cast<char*>(aligned);
    part->end = part->begin + usable;
    part->freeList = nullptr;
    part->bytesAlloc = part->blocksAlloc = 0;
    auto* h = reinterpret_cast<Header*>(part->begin);
    h->magic = kMagic;
    h->setSize(usable - kHeader);
    h->prevSize = 0;
    h->flags = 0;
    part->push(h);
}

}  // namespace

extern "C" {

PART_ID memSysPartId = nullptr;

// The pool stays the caller's and must outlive the partition. The 64-byte minimum suffices even
// when alignment skips 15 bytes: 49 round down to 48, a header plus 32.
PART_ID memPartCreate(char* pool, uint32_t size) {
    if (!pool || size < 4 * kHeader) return nullptr;
    auto* part = new MemPart;
    std::lock_guard<std::mutex> lk(part->mutex);
    initPart(part, pool, size);
    return part;
}

// A second call starts the system partition afresh and forgets every block handed out before.
int memInit(char* pool, uint32_t size) {
    if (!pool || size < 4 * kHeader) return -1;
    {
        std::lock_guard<std::mutex> lk(g_sysPart.mutex);
        initPart(&g_sysPart, pool, size);
    }
    memSysPartId = &g_sysPart;
    return 0;
}

// Takes the first free block that is large enough, splitting it when the remainder can stand
// alone. Returns null when no single block fits, even if the free total would. A size of 0 still
// gets 16 bytes.
void* memPartAlloc(PART_ID part, size_t size) {
    if (!part) return nullptr;
    size_t want = roundUp(size < kMinPayload ? kMinPayload : size);
    std::lock_guard<std::mutex> lk(part->mutex);
    for (Header* h = part->freeList; h; h = part->links(h)->next) {
        if (h->size() < want) continue;
        part->unlink(h);
        h->flags &= ~kFree;
        size_t rest = h->size() - want;
        // For a want of 32, a 64-byte block leaves 32, enough for a header and 16 bytes, so it is
        // split. A 48-byte block leaves 16, room for a header only, so the caller gets all 48.
        if (rest >= kHeader + kMinPayload) {
            h->setSize(want);
            auto* tail = reinterpret_cast<Header*>(h->payload() + want);
            tail->magic = kMagic;
            tail->setSize(rest - kHeader);
            tail->prevSize = uint32_t(want);
            tail->flags = 0;
            // The block after the tail still records the size from before the split; a later
            // backward merge would land on the wrong header.
            part->fixNextPrev(tail);
            part->push(tail);
        }
        // Counts the size actually given, including any unsplit remainder, so memPartFree
        // subtracts the same amount.
        part->bytesAlloc += h->size();
        ++part->blocksAlloc;
        return h->payload();
    }
    return nullptr;
}

// Merges the block with free neighbours on both sides before relinking it, so no two free blocks
// stay adjacent. Returns -1 and changes nothing when the pointer fails the checks.
int memPartFree(PART_ID part, void* block) {
    if (!part || !block) return -1;
    std::lock_guard<std::mutex> lk(part->mutex);
    char* p = static_cast<char*>(block);
    if (p < part->begin + kHeader || p >= part->end) return -1;
    Header* h = headerOf(block);
    if (h->magic != kMagic || (h->flags & kFree)) return -1;   // not ours, or freed twice
    // Must come before the merges, which enlarge h.
    part->bytesAlloc -= h->size();
    --part->blocksAlloc;
    if (Header* n = part->next(h); n && (n->flags & kFree)) {
        part->unlink(n);
        // The absorbed header becomes payload too: 32 + 16 + 48 = 96.
        h->setSize(h->size() + kHeader + n->size());
        // The old header now lies inside a larger block; without its magic, a stale pointer to it
        // fails the check above.
        n->magic = 0;
    }
    if (Header* pr = part->prev(h); pr && (pr->flags & kFree)) {
        part->unlink(pr);
        pr->setSize(pr->size() + kHeader + h->size());
        h->magic = 0;
        h = pr;
    }
    // Done once after both merges, when h is the final block and its size is settled.
    part->fixNextPrev(h);
    part->push(h);
    return 0;
}

// Walks the whole free list under the lock. maxFreeBlock is the largest request that can succeed
// now; bytesFree may be higher because it adds up separate blocks.
int memPartInfoGet(PART_ID part, MemPartStats* stats) {
    if (!part || !stats) return -1;
    std::lock_guard<std::mutex> lk(part->mutex);
    memset(stats, 0, sizeof *stats);
    for (Header* h = part->freeList; h; h = part->links(h)->next) {
        stats->bytesFree += h->size();
        ++stats->blocksFree;
        if (h->size() > stats->maxFreeBlock) stats->maxFreeBlock = h->size();
    }
    stats->bytesAlloc = part->bytesAlloc;
    stats->blocksAlloc = part->blocksAlloc;
    return 0;
}

// Checks no magic, so p must be a live block from memPartAlloc. The result is the rounded size: a
// request for 20 reports at least 32.
size_t memSizeOfBlock(const void* p) {
    if (!p) return 0;
    // The half-word count sits three words before the block.
    const auto* words = static_cast<const uint32_t*>(p);
    return size_t(words[-3]) * 2;
}

bool ezjInModuleHeap(const void* p, size_t length) {
    if (!g_mPtr || !p) return false;
    auto a = reinterpret_cast<uintptr_t>(p);
    uintptr_t base = g_mPtr;
    // Comparing by subtraction avoids the overflow that a + length could have. With base 1000 and
    // size 100, address 1090 passes with length 10 and fails with 11.
    return a >= base && a - base <= g_heap_size && length <= g_heap_size - (a - base);
}

// Returns null until memInit has set memSysPartId.
void* cacheDmaMalloc(size_t size) { return memPartAlloc(memSysPartId, size); }

int cacheDmaFree(void* p) { return memPartFree(memSysPartId, p); }

}  // extern "C"
