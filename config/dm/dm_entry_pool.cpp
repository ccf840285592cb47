// Packed storage for key-table entries: blocks of one cache line carved from large chunks and
// recycled through a free list. Chunks live until the process ends.
#include <mutex>
#include <new>
#include <vector>

#include "config/dm/dm_table.h"

namespace dm {

namespace {

constexpr size_t kBlock = 64;
constexpr size_t kBlocksPerChunk = 1024;
static_assert(sizeof(KeyInfoEntry) <= kBlock, "a key entry must fit one block");

struct FreeBlock {
    FreeBlock* next;
};

class EntryPool {
public:
    void* take() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!free_ && !addChunk()) return nullptr;
        FreeBlock* b = free_;
        free_ = b->next;
        return b;
    }
    void give(void* p) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto* b = static_cast<FreeBlock*>(p);
        b->next = free_;
        free_ = b;
    }

private:
    bool addChunk() {
        auto* chunk = static_cast<unsigned char*>(
            ::operator new(kBlock * kBlocksPerChunk, std::align_val_t{kBlock}, std::nothrow));
        if (!chunk) return false;
        for (size_t i = kBlocksPerChunk; i-- > 0;) {
            auto* b = reinterpret_cast<FreeBlock*>(chunk + i * kBlock);
            b->next = free_;
            free_ = b;
        }
        return true;
    }

    std::mutex mutex_;
    FreeBlock* free_ = nullptr;
};

EntryPool& pool() {
    static EntryPool* p = new EntryPool;  // never destroyed: entries may outlive statics
    return *p;
}

}  // namespace

void* KeyInfoEntry::operator new(size_t size, const std::nothrow_t&) noexcept {
    if (size <= kBlock) return pool().take();
    return ::operator new(size, std::align_val_t{kBlock}, std::nothrow);
}

void* KeyInfoEntry::operator new(size_t size) {
    if (void* p = operator new(size, std::nothrow)) return p;
    throw std::bad_alloc();
}

void KeyInfoEntry::operator delete(void* p, size_t size) noexcept {
    if (!p) return;
    if (size <= kBlock) pool().give(p);
    else ::operator delete(p, std::align_val_t{kBlock});
}

}  // namespace dm
