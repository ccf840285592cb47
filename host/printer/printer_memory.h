// The printer's memory: one arena whose bytes the card reaches by 32-bit printer addresses.
// Every block the printer lends the card sits between two guard areas, so a card that writes
// past a buffer is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace printer {

class PrinterMemory {
public:
    // Printer address of the arena's first byte; 0 is never a valid printer address.
    static constexpr uint32_t kBase = 0x00100000;
    static constexpr uint32_t kGuardBytes = 64;

    explicit PrinterMemory(size_t bytes);
    ~PrinterMemory();
    PrinterMemory(const PrinterMemory&) = delete;
    PrinterMemory& operator=(const PrinterMemory&) = delete;

    // Where [address, address + length) lies, or null when any byte is outside the arena.
    void* translate(uint32_t address, uint32_t length) const;
    size_t size() const { return size_; }
    uint8_t* bytes() const { return bytes_; }

    // A block of at least capacity bytes (zeroed) between fresh guard areas; none when full.
    std::optional<uint32_t> allocate(uint32_t capacity);
    // Checks the block's guards (a broken one is recorded) and gives the block back.
    void release(uint32_t address);
    uint32_t capacityOf(uint32_t address) const;   // 0 for an address that is not a block

    // Checks the guards of one block (or of every live block when address is 0); each broken
    // guard found is recorded once. Returns true while no guard was ever found broken.
    bool checkGuards(uint32_t address = 0);
    std::vector<std::string> brokenGuards() const;

private:
    struct Block {
        uint32_t capacity;
        uint32_t span;   // guards included
    };
    bool checkLocked(uint32_t address, const Block& b);
    void fillGuards(uint32_t address, const Block& b);

    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    mutable std::mutex mutex_;
    std::map<uint32_t, Block> live_;        // payload address -> block
    std::map<uint32_t, uint32_t> free_;     // offset of a free range -> its length
    std::vector<std::string> broken_;
};

}  // namespace printer
