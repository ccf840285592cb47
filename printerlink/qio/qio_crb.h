// The card's view of the card register block it shares with the printer.
// Who includes it: printerlink/qio/ and the rooms above it (iio/, ctm/, pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests; other folders reach the link through
// printerlink/printerlink.h only.
#pragma once

#include <cstdint>

namespace printerlink {

namespace crb {
constexpr uint32_t kCardStatus = 0x00;
constexpr uint32_t kHeartbeat = 0x02;
constexpr uint32_t kCardToPrinterDone = 0x04;
constexpr uint32_t kPrinterToCardTaken = 0x06;
constexpr uint32_t kCardError = 0x08;
constexpr uint32_t kCardTask = 0x0c;
constexpr uint32_t kPeripheralError = 0x0e;
constexpr uint32_t kPrinterWord10 = 0x10;
constexpr uint32_t kPrinterToCardFilled = 0x12;
constexpr uint32_t kRingGeometry = 0x14;       // low byte entries, high byte entry size
constexpr uint32_t kInterrupt = 0x16;
constexpr uint32_t kPrinterToCardBase = 0x18;
constexpr uint32_t kCardToPrinterBase = 0x1c;
constexpr uint32_t kOffsetSecond = 0x3c;
constexpr uint32_t kOffsetFirst = 0x3e;
constexpr uint32_t kRegisterBytes = 64;
// The printer's doorbell: the host hands over a block that holds it beyond the registers.
constexpr uint32_t kDoorbell = 0x48;

constexpr uint16_t kOffsetSecondValue = 0x4000;
constexpr uint16_t kOffsetFirstValue = 0x4440;
constexpr uint16_t kEntrySize = 0x20;
constexpr uint16_t kStatusReady = 1;
constexpr uint16_t kStatusTaskAck = 0x10;
constexpr uint16_t kStatusException = 8;
constexpr uint16_t kTaskReinit = 1;
// Card error while the printer's ring description is unusable (size, index or address).
constexpr uint16_t kErrorBadRing = 0x0e01;
}  // namespace crb

// Every word is accessed atomically: the printer's side runs at the same time.
class QioCrb {
public:
    explicit QioCrb(void* block) : p_(static_cast<uint8_t*>(block)) {}
    uint16_t get(uint32_t offset) const {
        return __atomic_load_n(reinterpret_cast<uint16_t*>(p_ + offset), __ATOMIC_ACQUIRE);
    }
    void set(uint32_t offset, uint16_t value) {
        __atomic_store_n(reinterpret_cast<uint16_t*>(p_ + offset), value, __ATOMIC_RELEASE);
    }
    uint32_t get32(uint32_t offset) const { return uint32_t(get(offset)) | uint32_t(get(offset + 2)) << 16; }
    void set32(uint32_t offset, uint32_t value) {
        set(offset, uint16_t(value));
        set(offset + 2, uint16_t(value >> 16));
    }
    // Clears the 64-byte register block, never the doorbell beyond it.
    void clear() {
        for (uint32_t off = 0; off < crb::kRegisterBytes; off += 2) set(off, 0);
    }
    void writeOffsetRegister() {
        set(crb::kOffsetSecond, crb::kOffsetSecondValue);
        set(crb::kOffsetFirst, crb::kOffsetFirstValue);
    }
    bool valid() const { return p_ != nullptr; }
    const void* address() const { return p_; }

private:
    uint8_t* p_;
};

}  // namespace printerlink
