// The network-buffer table and its cluster pool.
#include "platform/zbuf/zbuf.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Keeps a table of network buffers, each a chain of blocks with their free routines, and a pool of
// clusters for data that is copied in. A handle joins a slot index with the slot's generation, and
// find() checks both before a call touches the slot. A block put into a chain belongs to it until
// a delete or a cut takes it out; the free routines then run after the table lock is let go. The
// table and the pool have a mutex each, and no function here holds both at once.
constexpr uint32_t kIndexBits = 16;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxBuffers = kIndexMask;   // index 0xffff is never handed out

// The first length bytes of block are data and the rest up to capacity is room to grow, so length
// must not exceed capacity. block stays at the start of the allocation because the free routine is
// given it back.
struct Segment {
    uint8_t* block;
    uint32_t capacity;
    uint32_t length;
    ZbufFreeRtn free;
    void* arg;
};

struct Slot {
    // Starting at 1 keeps the first handle of slot 0 at 0x10000, apart from 0, which means no
    // buffer.
    uint16_t generation = 1;
    bool used = false;
    std::vector<Segment> segments;   // keeps its room when the slot is reused
};

std::mutex table_mutex;
// Grows on demand and never shrinks. Growing may move the slots, so a Slot pointer holds good only
// while table_mutex is held.
std::vector<Slot> slots;
std::vector<uint32_t> free_slots;
int in_use = 0;

// The caller must hold table_mutex. Handle 0x00020005 names slot 5 in generation 2 and is refused
// once that slot has moved on to generation 3.
Slot* find(ZBUF_ID id) {
    uint32_t index = id & kIndexMask;
    if (!id || index >= slots.size()) return nullptr;
    Slot& s = slots[index];
    return s.used && s.generation == (id >> kIndexBits) ? &s : nullptr;
}

// Runs the free routines of segments taken out of the table.
void release(std::vector<Segment>& gone) {
    for (const Segment& g : gone)
        if (g.free) g.free(g.block, g.arg);
    gone.clear();
}

// ---- clusters: blocks in power-of-two classes, kept for reuse ----
constexpr int kMinClassShift = 11;   // 2 KiB
constexpr int kClasses = 7;          // up to 128 KiB
// Bounds the idle memory: one block of each class is 254 KiB, so 32 of each come to just under 8
// MiB plus headers.
constexpr size_t kKeptPerClass = 32;
constexpr size_t kHeader = 16;       // the class of a block lives in front of it
constexpr int kLargestCluster = 1 << (kMinClassShift + kClasses - 1);

std::mutex pool_mutex;
// The pool lives as long as the process and is never destroyed: a block given back by a
// static object's destructor at exit still finds it, and the blocks it keeps stay referenced.
std::vector<uint8_t*>* const pool = new std::vector<uint8_t*>[kClasses];
// Counts blocks of any size handed out and not yet given back; guarded by pool_mutex.
int clusters_out = 0;

// Picks the smallest class that fits: 2048 gives 0, 2049 gives 1, and 131073 is past the last
// class and gives -1.
int classOf(int length) {
    for (int c = 0; c < kClasses; ++c)
        if (length <= (1 << (kMinClassShift + c))) return c;
    return -1;
}

}  // namespace

extern "C" {

uint8_t* zbufClusterGet(int length, int* capacity) {
    if (length <= 0) length = 1;
    int c = classOf(length);
    size_t bytes = c < 0 ? size_t(length) : size_t(1) << (kMinClassShift + c);
    uint8_t* raw = nullptr;
    {
        std::lock_guard<std::mutex> lk(pool_mutex);
        if (c >= 0 && !pool[c].empty()) {
            raw = pool[c].back();
            pool[c].pop_back();
        }
        // Counted under the lock before the allocation is tried, so a failed allocation has to
        // take it back below.
        ++clusters_out;
    }
    if (!raw) {
        raw = new (std::nothrow) uint8_t[bytes + kHeader];
        if (!raw) {
            std::lock_guard<std::mutex> lk(pool_mutex);
            --clusters_out;
            return nullptr;
        }
        // Written once, when the block is made; a block from the pool still has it. -1 marks a
        // block beyond the classes, which is deleted when freed.
        int32_t cls = c;
        memcpy(raw, &cls, sizeof cls);
    }
    if (capacity) *capacity = int(bytes);
    return raw + kHeader;
}

// The unused second parameter gives this the shape of a ZbufFreeRtn. The block must come from
// zbufClusterGet, because the header in front of it is read to find its class.
void zbufClusterFree(uint8_t* block, void*) {
    if (!block) return;
    uint8_t* raw = block - kHeader;
    int32_t c;
    memcpy(&c, raw, sizeof c);
    {
        std::lock_guard<std::mutex> lk(pool_mutex);
        --clusters_out;
        if (c >= 0 && c < kClasses && pool[c].size() < kKeptPerClass) {
            pool[c].push_back(raw);
            return;
        }
    }
    delete[] raw;
}

int zbufClustersOut(void) {
    std::lock_guard<std::mutex> lk(pool_mutex);
    return clusters_out;
}

ZBUF_ID zbufCreate(void) {
    std::lock_guard<std::mutex> lk(table_mutex);
    uint32_t index;
    if (!free_slots.empty()) {
        index = free_slots.back();
        free_slots.pop_back();
    } else {
        if (slots.size() >= kMaxBuffers) return 0;
        index = uint32_t(slots.size());
        slots.emplace_back();
    }
    Slot& s = slots[index];
    s.used = true;
    s.segments.clear();
    ++in_use;
    // Slot 3 in its first generation gives 0x00010003.
    return (uint32_t(s.generation) << kIndexBits) | index;
}

int zbufDelete(ZBUF_ID id) {
    static thread_local std::vector<Segment> gone;
    {
        std::lock_guard<std::mutex> lk(table_mutex);
        Slot* s = find(id);
        if (!s) return -1;
        // The swap empties the slot and leaves it the room of the vector this thread used last, so
        // a reused slot seldom allocates.
        gone.swap(s->segments);
        s->used = false;
        // A stale handle never names the slot's next buffer; generations stay in 1..0x7fff, so
        // that a handle read back as a signed ioctl answer is positive.
        if (++s->generation >= 0x8000) s->generation = 1;
        free_slots.push_back(id & kIndexMask);
        --in_use;
    }
    release(gone);
    return 0;
}

// From a successful return on, the chain owns the block. On -1 the caller still owns it.
int zbufInsertBuf(ZBUF_ID id, uint8_t* block, int capacity, int length, ZbufFreeRtn free,
                  void* arg) {
    if (!block || length < 0 || capacity < length) return -1;
    std::lock_guard<std::mutex> lk(table_mutex);
    Slot* s = find(id);
    if (!s) return -1;
    s->segments.push_back(Segment{block, uint32_t(capacity), uint32_t(length), free, arg});
    return length;
}

int zbufInsertCopy(ZBUF_ID id, const void* data, int length) {
    if (length < 0 || (length && !data)) return -1;
    // Checked up front so that a copy of no bytes, which adds no segment, still fails for a bad
    // handle.
    if (zbufLength(id) < 0) return -1;
    auto* from = static_cast<const uint8_t*>(data);
    int done = 0;
    while (done < length) {
        int capacity = 0;
        // Pooled clusters only: a long copy spans several of the largest class.
        uint8_t* block = zbufClusterGet(std::min(length - done, kLargestCluster), &capacity);
        // Out of memory gives a short count; the bytes copied so far stay in the buffer.
        if (!block) return done;
        int n = std::min(capacity, length - done);
        memcpy(block, from + done, size_t(n));
        // The table is not locked between the pieces, so another task may have deleted the buffer
        // since the first check. The cluster is then still ours to give back.
        if (zbufInsertBuf(id, block, capacity, n, zbufClusterFree, nullptr) < 0) {
            zbufClusterFree(block, nullptr);
            return -1;
        }
        done += n;
    }
    return done;
}

int zbufAppend(ZBUF_ID to, ZBUF_ID from) {
    // Appending a buffer to itself would end with deleting the chain just extended.
    if (to == from) return -1;
    {
        std::lock_guard<std::mutex> lk(table_mutex);
        Slot* t = find(to);
        Slot* f = find(from);
        if (!t || !f) return -1;
        t->segments.insert(t->segments.end(), f->segments.begin(), f->segments.end());
        // The blocks now belong to the target; left here as well, they would be freed by the
        // delete below.
        f->segments.clear();
    }
    return zbufDelete(from);
}

int zbufCutFront(ZBUF_ID id, int length) {
    if (length < 0) return -1;
    static thread_local std::vector<Segment> gone;
    int done = 0;
    {
        std::lock_guard<std::mutex> lk(table_mutex);
        Slot* s = find(id);
        if (!s) return -1;
        size_t emptied = 0;
        for (Segment& g : s->segments) {
            if (done >= length) break;
            uint32_t n = std::min<uint32_t>(g.length, uint32_t(length - done));
            // A segment cut in part ends the loop, since the length is then used up, so the
            // emptied ones are always at the front of the chain. Cutting 5 from segments of 3, 4
            // and 3 empties the first and leaves 2 bytes in the second.
            if (n == g.length) {
                ++emptied;
            } else {
                // What is left of the block moves to its front, so that the block stays the
                // one its free routine gets back.
                memmove(g.block, g.block + n, g.length - n);
                g.length -= n;
            }
            done += int(n);
        }
        gone.assign(s->segments.begin(), s->segments.begin() + long(emptied));
        s->segments.erase(s->segments.begin(), s->segments.begin() + long(emptied));
    }
    release(gone);
    return done;
}

int zbufLength(ZBUF_ID id) {
    std::lock_guard<std::mutex> lk(table_mutex);
    Slot* s = find(id);
    if (!s) return -1;
    uint64_t n = 0;
    for (const Segment& g : s->segments) n += g.length;
    // Capped because the sum may exceed what an int can hold, and a negative result means a bad
    // handle.
    return int(std::min<uint64_t>(n, 0x7fffffff));
}

int zbufSegmentCount(ZBUF_ID id) {
    std::lock_guard<std::mutex> lk(table_mutex);
    Slot* s = find(id);
    return s ? int(s->segments.size()) : -1;
}

int zbufExtractCopy(ZBUF_ID id, int offset, void* out, int length) {
    if (offset < 0 || length < 0 || (length && !out)) return -1;
    // Held through the copying, so that no other task can cut or delete the chain and free its
    // blocks meanwhile.
    std::lock_guard<std::mutex> lk(table_mutex);
    Slot* s = find(id);
    if (!s) return -1;
    auto* to = static_cast<uint8_t*>(out);
    uint32_t skip = uint32_t(offset);
    int done = 0;
    for (const Segment& g : s->segments) {
        if (done >= length) break;
        // Passes over whole segments until the offset falls inside one; with lengths 3 and 4,
        // offset 5 skips the first and starts at byte 2 of the second.
        if (skip >= g.length) {
            skip -= g.length;
            continue;
        }
        uint32_t n = std::min<uint32_t>(g.length - skip, uint32_t(length - done));
        memcpy(to + done, g.block + skip, n);
        done += int(n);
        skip = 0;
    }
    return done;
}

// Gives the place behind the last segment's data; the bytes written there count after
// zbufGrowLast. For an empty buffer the answer is 0 and at is left as it was.
int zbufTailRoom(ZBUF_ID id, uint8_t** at) {
    std::lock_guard<std::mutex> lk(table_mutex);
    Slot* s = find(id);
    if (!s) return -1;
    if (s->segments.empty()) return 0;
    Segment& g = s->segments.back();
    if (at) *at = g.block + g.length;
    return int(g.capacity - g.length);
}

int zbufGrowLast(ZBUF_ID id, int length) {
    std::lock_guard<std::mutex> lk(table_mutex);
    Slot* s = find(id);
    if (!s || s->segments.empty() || length < 0) return -1;
    Segment& g = s->segments.back();
    // Clipped to the room left: with 5 bytes free, a request for 9 adds 5.
    uint32_t n = std::min<uint32_t>(uint32_t(length), g.capacity - g.length);
    g.length += n;
    return int(n);
}

int zbufCount(void) {
    std::lock_guard<std::mutex> lk(table_mutex);
    return in_use;
}

}  // extern "C"
