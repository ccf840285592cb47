// Counts the allocations of the calling thread, so a test or benchmark can show that a path
// does not allocate. Linked only into the programs that use it: it replaces operator new.
#include <cstdlib>
#include <new>

#include "tests/support/alloc_count.h"

namespace {
thread_local unsigned long t_allocations = 0;
}

unsigned long threadAllocations() { return t_allocations; }

void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
