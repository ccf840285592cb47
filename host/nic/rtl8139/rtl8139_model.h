// Register-level model of the RTL8139C+ Fast Ethernet controller in its C+ descriptor mode:
// the register window of BAR0, the receive and transmit descriptor rings in bus-master DMA,
// the receive filters, the built-in PHY's registers, the MAC loopback, the statistics it
// keeps and the faults a test can inject.
// Public to host/: the PCI bus, the wire and the board set-up of cardhost, and unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace host::nic {

// PCI identity of the controller.
inline constexpr uint16_t kRtlVendor = 0x10EC;
inline constexpr uint16_t kRtlDevice = 0x8139;
inline constexpr uint32_t kRtlWindowBytes = 0x100;   // BAR0: the register window

// What the controller needs of the board around it. Each call may come from any thread that
// touches a register or delivers a frame; none may call back into the model.
struct RtlBus {
    // Bus-master DMA at a 32-bit bus address; false when the range is not the card's memory.
    std::function<bool(uint32_t address, void* to, size_t length)> dma_read;
    std::function<bool(uint32_t address, const void* from, size_t length)> dma_write;
    // The interrupt line: asserted while status & mask is non-zero.
    std::function<void(bool asserted)> irq;
    // The controller signalled a system error on the bus (the bus sets its PCI status bit).
    std::function<void()> system_error;
    // Frames for the wire, in the order the transmit ring held them; each one without FCS.
    std::function<void(const std::vector<std::vector<uint8_t>>& frames)> transmit;
};

// Faults a test or the control socket arms; each counter applies to that many coming frames.
struct RtlFaults {
    uint32_t crc_errors = 0;         // received frames flagged with a CRC error
    uint32_t alignment_errors = 0;   // received frames flagged with a frame-alignment error
    uint32_t oversize = 0;           // received frames stretched to 1519 bytes (length error)
    uint32_t skip_descriptor = 0;    // a received frame lands one descriptor past the expected one
    uint32_t collisions = 0;         // transmitted frames that saw collisions_each collisions
    uint32_t collisions_each = 1;
    uint32_t excessive_collisions = 0;   // transmitted frames aborted after 16 collisions
    bool fail_selftest = false;      // looped-back frames come back corrupted
};

// What the controller counted, for tests and the interface checks: frames and octets without
// FCS as they crossed the wire side.
struct RtlCounters {
    uint64_t rx_frames = 0, rx_octets = 0;   // stored into the receive ring
    uint64_t tx_frames = 0, tx_octets = 0;   // put on the wire or looped back
    uint64_t rx_filtered = 0;                // not for this station
    uint64_t rx_no_descriptor = 0;           // ring full: missed
    uint64_t rx_oversize = 0;                // longer than RxMaxSize: dropped
    uint64_t rx_errors_flagged = 0;          // stored with an injected error flag
    uint64_t tx_aborted = 0;                 // excessive collisions
    uint64_t tx_large = 0;                   // large sends cut into frames
    uint64_t tx_checksummed = 0;             // frames whose checksums the chip filled in
    uint64_t dma_faults = 0;                 // addresses outside the card's memory
};

class Rtl8139Model {
public:
    explicit Rtl8139Model(RtlBus bus);

    // Register window accesses (width 1, 2 or 4 at offset inside kRtlWindowBytes).
    uint32_t read(uint32_t offset, int width);
    void write(uint32_t offset, int width, uint32_t value);

    // Frames from the wire, without FCS; one interrupt update for the batch.
    void receive(const uint8_t* const* frames, const size_t* lengths, size_t count);
    void receive(const std::vector<uint8_t>& frame);
    // One frame of a batch from the wire; receiveDone ends the batch with one interrupt update.
    void receiveQueued(const uint8_t* frame, size_t length);
    void receiveDone();
    // The wire's carrier; a change raises the link-change interrupt.
    void setCarrier(bool up);
    bool carrier() const;

    void armFaults(const RtlFaults& faults);
    RtlFaults faults() const;
    void raisePciError();                       // as if a bus transfer had failed
    void setRevision(uint32_t txConfigVersion);  // TxConfig bits 30-25 (e.g. 0x74000000)

    RtlCounters counters() const;

private:
    uint32_t readLocked(uint32_t offset, int width);
    void writeLocked(uint32_t offset, int width, uint32_t value);
    void write8(uint32_t offset, uint8_t value);
    uint8_t read8(uint32_t offset);
    void softwareReset();
    void phyWrite(uint32_t offset, uint16_t value);
    void transmitRing(std::vector<std::vector<uint8_t>>& out);
    bool transmitOne(uint32_t ring, std::vector<std::vector<uint8_t>>& out);
    void receiveOne(const uint8_t* frame, size_t length);
    bool storeFrame(const uint8_t* frame, size_t length, uint32_t flags);
    bool accepts(const uint8_t* frame, size_t length, uint32_t& flags) const;
    void raise(uint16_t bits);
    void updateIrq();
    void dmaFault();
    void linkResolve();
    uint16_t bmsr() const;

    RtlBus bus_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> window_;   // storage of the registers without behaviour
    uint16_t intrMask_ = 0, intrStatus_ = 0;
    uint32_t txConfig_ = 0, rxConfig_ = 0, version_ = 0x74000000u;
    uint32_t rxMissed_ = 0;
    uint8_t chipCmd_ = 0;
    int resetPolls_ = 0;     // reads of ChipCmd until a software reset completes
    uint16_t bmcr_ = 0x3100, anar_ = 0x01E1;
    int phyResetPolls_ = 0;  // reads of BMCR until a PHY reset completes
    bool carrier_ = false;
    bool anComplete_ = false;
    bool speed10_ = false, fullDuplex_ = true;
    uint32_t txIndex_ = 0, rxIndex_ = 0;
    bool dmaHalted_ = false;   // after a bus error, until the next software reset
    RtlFaults faults_;
    RtlCounters counters_;
    bool lastIrq_ = false;
};

// The big-endian Ethernet CRC-32 (polynomial 0x04C11DB7, initial all ones, no final
// inversion) whose bits 31-26 index the 64-bit multicast filter.
uint32_t rtlMulticastCrc(const uint8_t mac[6]);
// The frame check sequence of a frame (IEEE 802.3 CRC-32, as it goes on the wire).
uint32_t ethernetFcs(const uint8_t* frame, size_t length);

}  // namespace host::nic
