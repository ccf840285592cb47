/*
 * Hands out zeroed blocks from one anonymous mapping, each laid out as leading guard, payload and
 * trailing guard, and finds out later whether a guard byte changed. Free ranges are keyed by arena
 * offset but live blocks by printer address, which is kBase + offset + kGuardBytes, so moving
 * between the two maps needs that conversion. Allocation takes the first range that fits; release
 * checks the guards and merges the range with its free neighbours. One mutex covers both maps and
 * the list of broken guards.
 */
#include "host/printer/printer_memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace printer {

namespace {

constexpr uint32_t kAlign = 16;

// The mask works because kAlign is a power of two: 20 becomes 35 & ~15 = 32.
uint32_t roundUp(uint32_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// Position-dependent so that a card writing a run of one byte value cannot hide in it.
uint8_t guardByte(uint32_t address) { return uint8_t(0xA5 ^ (address * 0x3B) ^ (address >> 8)); }

// Bytes of the trailing guard, the rounding of the payload included.
uint32_t tailBytes(uint32_t span, uint32_t capacity) {
    // A capacity of 20 has a span of 32 + 128 = 160, which leaves 76 tail bytes: 12 of rounding
    // and 64 of guard.
    return span - PrinterMemory::kGuardBytes - capacity;
}

}  // namespace

PrinterMemory::PrinterMemory(size_t bytes) : size_(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<uint8_t*>(p);
    free_[0] = uint32_t(bytes);
}

PrinterMemory::~PrinterMemory() { munmap(bytes_, size_); }

void* PrinterMemory::translate(uint32_t address, uint32_t length) const {
    if (address < kBase) return nullptr;
    uint64_t offset = uint64_t(address) - kBase;
    // The sum is done in 64 bits, so a large length cannot wrap round and pass the test.
    if (offset + length > size_) return nullptr;
    return bytes_ + offset;
}

std::optional<uint32_t> PrinterMemory::allocate(uint32_t capacity) {
    uint32_t span = roundUp(capacity ? capacity : 1) + 2 * kGuardBytes;
    std::lock_guard<std::mutex> lk(mutex_);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < span) continue;
        uint32_t offset = it->first, left = it->second - span;
        free_.erase(it);
        if (left) free_[offset + span] = left;
        uint32_t address = kBase + offset + kGuardBytes;
        Block b{capacity, span};
        live_[address] = b;
        // A reused range still holds old data. The rounding cleared here belongs to the trailing
        // guard, so fillGuards has to run afterwards.
        memset(bytes_ + offset + kGuardBytes, 0, roundUp(capacity ? capacity : 1));
        fillGuards(address, b);
        return address;
    }
    return std::nullopt;
}

void PrinterMemory::release(uint32_t address) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = live_.find(address);
    if (it == live_.end()) return;
    // The check needs the block's span, so it comes before the entry is erased.
    checkLocked(address, it->second);
    uint32_t offset = address - kBase - kGuardBytes, span = it->second.span;
    live_.erase(it);
    // Merge with the free neighbours so the arena does not fragment for ever.
    auto next = free_.find(offset + span);
    if (next != free_.end()) {
        span += next->second;
        free_.erase(next);
    }
    auto prev = free_.lower_bound(offset);
    // Free ranges do not overlap, so only the entry just before offset can end there.
    if (prev != free_.begin()) {
        --prev;
        if (prev->first + prev->second == offset) {
            prev->second += span;
            return;
        }
    }
    free_[offset] = span;
}

uint32_t PrinterMemory::capacityOf(uint32_t address) const {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = live_.find(address);
    return it == live_.end() ? 0 : it->second.capacity;
}

void PrinterMemory::fillGuards(uint32_t address, const Block& b) {
    uint8_t* payload = bytes_ + (address - kBase);
    uint32_t tail = tailBytes(b.span, b.capacity);
    for (uint32_t i = 0; i < kGuardBytes; ++i)
        payload[-int64_t(kGuardBytes) + i] = guardByte(address - kGuardBytes + i);
    for (uint32_t i = 0; i < tail; ++i) payload[b.capacity + i] = guardByte(address + b.capacity + i);
}

bool PrinterMemory::checkLocked(uint32_t address, const Block& b) {
    const uint8_t* payload = bytes_ + (address - kBase);
    uint32_t tail = tailBytes(b.span, b.capacity);
    auto report = [&](const char* side, uint32_t at) {
        char text[128];
        snprintf(text, sizeof text, "block 0x%08x (%u bytes): %s guard overwritten at 0x%08x",
                 address, b.capacity, side, at);
        // The text names the first bad byte, so checking the same damage again gives the same text
        // and adds nothing.
        for (const auto& s : broken_)
            if (s == text) return false;
        broken_.emplace_back(text);
        return false;
    };
    for (uint32_t i = 0; i < kGuardBytes; ++i) {
        uint32_t at = address - kGuardBytes + i;
        if (payload[-int64_t(kGuardBytes) + i] != guardByte(at)) return report("leading", at);
    }
    for (uint32_t i = 0; i < tail; ++i) {
        uint32_t at = address + b.capacity + i;
        if (payload[b.capacity + i] != guardByte(at)) return report("trailing", at);
    }
    return true;
}

bool PrinterMemory::checkGuards(uint32_t address) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (address) {
        auto it = live_.find(address);
        if (it != live_.end()) checkLocked(address, it->second);
    } else {
        for (const auto& [a, b] : live_) checkLocked(a, b);
    }
    // Damage recorded by an earlier check or release counts too, so once false the result stays
    // false, whichever address is asked about.
    return broken_.empty();
}

std::vector<std::string> PrinterMemory::brokenGuards() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return broken_;
}

}  // namespace printer
