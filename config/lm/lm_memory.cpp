// The HTML block of memory statistics shown by the web pages and the diagnostic dump.
#include <cstdarg>
#include <cstdio>

#include "config/lm/lm_private.h"
#include "platform/ezj/ezj.h"

namespace {

// Writes memory figures as an HTML fragment into a buffer the caller owns, and gives the heap's
// size in words. memory_info takes one snapshot of the heap, then sends each line through a small
// writer that keeps its position and stops at the end of the buffer. A short buffer therefore
// yields a cut but terminated text, not an error.
constexpr uint32_t kWordBytes = 4;

// Keeps used at size - 1 or below, so there is always room for the terminator.
struct Writer {
    char* out;
    size_t size;
    size_t used = 0;
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (used + 1 >= size) return;
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(out + used, size - used, format, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted. With a size of 100, 90 used and 25 wanted, used
        // becomes 99, and later calls return at once.
        if (n > 0) used = std::min(used + size_t(n), size - 1);
    }
    void figure(const char* label, size_t value) {
        (*this)("    %-10s = 0x%08x, (%d) <br>", label, unsigned(value), int(value));
    }
};

// Without a system partition all figures stay 0.
MemPartStats heapStats() {
    MemPartStats s{};
    if (memSysPartId) memPartInfoGet(memSysPartId, &s);
    return s;
}

}  // namespace

extern "C" {

// Returns the length stored, without the terminator; 0 for a null or empty buffer.
int memory_info(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    Writer w{buffer, size};
    MemPartStats s = heapStats();
    size_t total = s.bytesFree + s.bytesAlloc;
    w("<font size=3><pre><br>");
    w(" Code Ram Statistics <br>");
    w.figure("Min Avail", s.maxFreeBlock);
    w.figure("High Water", s.bytesAlloc);
    w.figure("Free", s.bytesFree);
    w.figure("In use", s.bytesAlloc);
    w.figure("Total", total);
    w(" Shared Ram Statistics <br>");
    w.figure("Free", g_uncached_memory_available);
    w(" Loaded Image Ram Statistics <br>");
    w("    .text at 0x%08lx, .data at 0x%08lx, .bss at 0x%08lx <br>",
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&text_start)),
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&data_start)),
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&bss_start)));
    w.figure("Total", g_image_size);
    w(" Reclaimed Ors Ram Statistics <br>");
    w("    bytes %u, blocks %u, pages %u <br>", g_reclaim_ram, g_reclaim_blocks, g_reclaim_pages);
    w(" Ors Memory Impact <br>");
    w.figure("Heap", g_heap_size);
    for (const char* pool : {" FP Cluster Pool Table<br>", " Data Cluster Pool Table<br>",
                             " System Cluster Pool Table<br>"}) {
        w("%s", pool);
        w("    size     clusters  free      in use    highwater<br>");
    }
    w("<br>Partition Mismatches: sys=%d (addr=0x%x), zj=%d (addr=0x%x)<br>", 0, 0u, 0, 0u);
    w("<br></pre>");
    return int(w.used);
}

// Bytes left over from a full word are dropped: 1003 bytes count as 250 words.
uint32_t memory_info_GetWordsAllocated(void) { return uint32_t(heapStats().bytesAlloc / kWordBytes); }
uint32_t memory_info_GetWordsFree(void) { return uint32_t(heapStats().bytesFree / kWordBytes); }

}  // extern "C"
