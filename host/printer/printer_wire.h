// The printer's view of the card interface: the register block it shares with the card and
// the 32-byte packet header of every ring entry. Written from the printer's side of the
// protocol; the card keeps its own codec, so the two cross-check each other.
#pragma once

#include <array>
#include <cstdint>

namespace printer {

// Register block offsets (16-bit little-endian words unless stated).
namespace crb {
constexpr uint32_t kCardStatus = 0x00;
constexpr uint32_t kHeartbeat = 0x02;
constexpr uint32_t kCardToPrinterDone = 0x04;   // card: next card-to-printer entry it completes
constexpr uint32_t kPrinterToCardTaken = 0x06;  // card: next printer-to-card entry it takes
constexpr uint32_t kCardError = 0x08;
constexpr uint32_t kCardTask = 0x0c;
constexpr uint32_t kPeripheralError = 0x0e;
constexpr uint32_t kPrinterClears = 0x10;
constexpr uint32_t kPrinterToCardFilled = 0x12;  // printer: next entry it will fill
constexpr uint32_t kRingGeometry = 0x14;         // low byte entries, high byte entry size
constexpr uint32_t kInterrupt = 0x16;
constexpr uint32_t kPrinterToCardBase = 0x18;    // 32 bits as two halves
constexpr uint32_t kCardToPrinterBase = 0x1c;
constexpr uint32_t kOffsetSecond = 0x3c;
constexpr uint32_t kOffsetFirst = 0x3e;
constexpr uint32_t kDoorbell = 0x48;
constexpr uint32_t kBlockBytes = 0x50;
constexpr uint16_t kOffsetSecondValue = 0x4000;
constexpr uint16_t kOffsetFirstValue = 0x4440;
constexpr uint16_t kCardReady = 1;
constexpr uint16_t kTaskAcknowledged = 0x10;
}  // namespace crb

// Atomic access to the register block, which the card's backplane task shares with us.
class CrbView {
public:
    explicit CrbView(void* block = nullptr) : p_(static_cast<uint8_t*>(block)) {}
    uint16_t get(uint32_t offset) const;
    void set(uint32_t offset, uint16_t value);
    uint32_t get32(uint32_t offset) const;     // low half first
    void set32(uint32_t offset, uint32_t value);
    bool valid() const { return p_ != nullptr; }

private:
    uint8_t* p_;
};

enum PacketClass : uint8_t {
    kClassRead = 0, kClassWrite = 1, kClassPgp = 2, kClassCgp = 3, kClassDgram4 = 4, kClassDgram5 = 5,
};

constexpr uint32_t kHeaderBytes = 32;

struct PacketHeader {
    uint32_t tag = 0;
    uint8_t cls = 0, status = 0, modifier = 0, code = 0;
    uint32_t data = 0;       // printer address of the data buffer
    uint32_t length = 0;
    uint32_t word16 = 0;
    uint16_t word20 = 0;
    uint16_t channel = 0;
    uint8_t byte24 = 0;
    uint8_t eoj = 0;
    uint16_t word26 = 0;
    uint32_t word28 = 0;

    std::array<uint8_t, kHeaderBytes> encode() const;
    static PacketHeader decode(const uint8_t* bytes);
};

// Little-endian field helpers for payloads.
uint16_t le16(const uint8_t* p);
uint32_t le32(const uint8_t* p);
void putLe16(uint8_t* p, uint16_t v);
void putLe32(uint8_t* p, uint32_t v);

}  // namespace printer
