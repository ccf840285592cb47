// Physically contiguous memory for the module: memfd regions mapped below 4 GB, so that the
// module's 32-bit records can hold their addresses and a second process view can be mapped.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "host/kernel/kernel_private.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace host::detail {
namespace {
std::mutex g_mem_mutex;
// Never destroyed: host threads may still look up regions while the process exits.
std::vector<Region>& g_regions = *new std::vector<Region>;
std::atomic<size_t> g_heap_limit{0};
}  // namespace

void setHeapLimit(size_t bytes) { g_heap_limit.store(bytes); }

namespace {
// A region starts a 256 MB window of its own below 4 GB where one is free, so that the
// 28-bit bus addresses of DMA memory (the pointer's low bits) stay inside it.
constexpr uintptr_t kWindow = 0x10000000u;
void* mapInWindow(int fd, size_t bytes) {
    if (bytes > kWindow) return MAP_FAILED;
    for (uintptr_t at = kWindow; at < 0xC0000000u; at += kWindow) {
        void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
        if (p == MAP_FAILED) continue;
        if (p == reinterpret_cast<void*>(at)) return p;
        munmap(p, bytes);   // an old kernel took the address as a hint only
    }
    return MAP_FAILED;
}
}  // namespace

}  // namespace host::detail

namespace host {

bool regionOf(const void* p, Region* out) {
    using namespace detail;
    std::lock_guard<std::mutex> lk(g_mem_mutex);
    auto a = reinterpret_cast<uintptr_t>(p);
    for (const Region& r : g_regions) {
        auto b = reinterpret_cast<uintptr_t>(r.base);
        if (a >= b && a < b + r.size) {
            if (out) *out = r;
            return true;
        }
    }
    return false;
}

bool firstRegion(Region* out) {
    using namespace detail;
    std::lock_guard<std::mutex> lk(g_mem_mutex);
    if (g_regions.empty()) return false;
    if (out) *out = g_regions.front();
    return true;
}

void* mapSecondView(const Region& region) {
    void* view = mmap(nullptr, region.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT,
                      region.memfd, 0);
    return view == MAP_FAILED ? nullptr : view;
}

}  // namespace host

extern "C" {

void* host_alloc_cmem(size_t bytes) {
    HOST_CALL();
    using namespace host::detail;
    size_t limit = g_heap_limit.load();
    if (bytes == 0 || (limit && bytes > limit)) return nullptr;
    int fd = memfd_create("card-cmem", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, off_t(bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    // Fresh memfd pages read as zero and cost nothing until touched.
    void* p = mapInWindow(fd, bytes);
    if (p == MAP_FAILED)
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
#if defined(__SANITIZE_ADDRESS__)
    // The module keeps pointers to libc memory in its heap: the leak checker must read it.
    __lsan_register_root_region(p, bytes);
#endif
    std::lock_guard<std::mutex> lk(g_mem_mutex);
    g_regions.push_back({p, bytes, fd});
    return p;
}

uintptr_t host_get_phys(const void* p) {
    HOST_CALL();
    return reinterpret_cast<uintptr_t>(p);
}

size_t host_brkmem_largest(void) {
    HOST_CALL();
    return 0;
}

int host_cache_op(int op, void*, size_t) {
    HOST_CALL();
    if (op != HOST_CACHE_FLUSH && op != HOST_CACHE_INVALIDATE) return -1;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return 0;
}

}  // extern "C"
