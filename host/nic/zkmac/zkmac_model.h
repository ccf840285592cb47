// Register-level model of the card ASIC's integrated Ethernet MAC with its MII PHY: the
// PCI-interface block of BAR0, the configuration, interrupt and MAC blocks of BAR1, the
// receive and transmit descriptor rings in bus-master DMA, the address filters, the MII
// management bus, MAC and PHY loopback, the counts it keeps and the faults a test injects.
// The register document is host/seam/zkmac_hw.h.
// Public to host/: the PCI bus, the wire and the board set-up of cardhost, and unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "host/nic/zkmac/mii_phy.h"

namespace host::nic {

// What the ASIC needs of the board around it. Each call may come from any thread that
// touches a register or delivers a frame; none may call back into the model.
struct ZkmacBus {
    // Bus-master DMA at a 32-bit bus address; false when the range is not the card's memory.
    std::function<bool(uint32_t address, void* to, size_t length)> dma_read;
    std::function<bool(uint32_t address, const void* from, size_t length)> dma_write;
    // The PCI interrupt line (level).
    std::function<void(bool asserted)> irq;
    // A bus-master transfer failed: the bus records the master abort in configuration space.
    std::function<void()> system_error;
    // Frames for the wire, in ring order, each without FCS; called without the model's lock.
    std::function<void(const std::vector<std::vector<uint8_t>>& frames)> transmit;
};

// Faults a test or the control socket arms; each counter applies to that many coming frames.
struct ZkmacFaults {
    uint32_t crc_errors = 0;         // received frames flagged with a CRC error
    uint32_t alignment_errors = 0;   // received frames flagged with an alignment error
    uint32_t oversize = 0;           // received frames stretched to 1519 bytes
    uint32_t skip_descriptor = 0;    // a received frame lands one descriptor past the expected
    uint32_t collisions = 0;         // transmitted frames that saw collisions_each collisions
    uint32_t collisions_each = 1;
    uint32_t excessive_collisions = 0;   // transmitted frames aborted after 16 attempts
    bool fail_selftest = false;      // the PHY does not answer on the management bus
};

// What the ASIC counted: frames and octets without FCS as they crossed the wire side.
struct ZkmacCounters {
    uint64_t rx_frames = 0, rx_octets = 0;   // stored without error into the receive ring
    uint64_t tx_frames = 0, tx_octets = 0;   // put on the wire or looped back
    uint64_t rx_filtered = 0;                // not for this station
    uint64_t rx_idle = 0;                    // arrived while the receiver was off
    uint64_t rx_no_descriptor = 0;           // ring full: overrun
    uint64_t rx_length_errors = 0;           // longer than 1518 bytes or than the buffer
    uint64_t rx_errors_flagged = 0;          // stored with an injected error flag
    uint64_t tx_aborted = 0;                 // excessive collisions or a bad length
    uint64_t dma_faults = 0;                 // addresses outside the card's memory
};

class ZkmacModel {
public:
    explicit ZkmacModel(ZkmacBus bus, const PhyVariant& phy = {});

    // BAR accesses (bar 0 or 1; width 1, 2 or 4 at an offset inside the BAR).
    uint32_t read(int bar, uint32_t offset, int width);
    void write(int bar, uint32_t offset, int width, uint32_t value);

    // Frames from the wire, without FCS; one interrupt update for the batch.
    void receive(const uint8_t* const* frames, const size_t* lengths, size_t count);
    void receive(const std::vector<uint8_t>& frame);
    // The wire's carrier: the PHY's link follows it.
    void setCarrier(bool up);
    bool carrier() const;
    bool link() const;
    bool ledLit() const;   // LED 1, the link LED

    void armFaults(const ZkmacFaults& faults);
    void raisePciError();   // as if a bus-master transfer had failed
    // A busy medium: while held the transmitter leaves the ring alone; the release sends
    // what queued up.
    void holdTransmit(bool held);
    void setPartner(uint16_t abilities, bool full1000);

    ZkmacCounters counters() const;
    // The PHY's register as the driver left it (no side effects), for tests.
    uint16_t phyRegister(uint8_t reg);

private:
    uint32_t readLocked(int bar, uint32_t offset);
    void writeLocked(int bar, uint32_t offset, uint32_t value, uint32_t mask,
                     std::vector<std::vector<uint8_t>>& out);
    void macWrite(uint32_t reg, uint32_t value, std::vector<std::vector<uint8_t>>& out);
    void mdio(uint32_t command);
    void umacReset();
    bool running() const;
    bool masterOk() const;
    void transmitRing(std::vector<std::vector<uint8_t>>& out);
    void receiveOne(const uint8_t* frame, size_t length, bool looped = false);
    uint32_t classify(const uint8_t* frame, size_t length) const;
    bool dmaRead(uint32_t address, void* to, size_t length);
    bool dmaWrite(uint32_t address, const void* from, size_t length);
    void dmaFault();
    void phyEvents();
    void raise(uint32_t bits);
    void updateIrq();
    void send(std::vector<std::vector<uint8_t>>& out);

    ZkmacBus bus_;
    mutable std::mutex mutex_;
    MiiPhy phy_;
    // BAR0
    uint32_t pciControl_ = 0, pciStatus_ = 0;
    // BAR1 configuration and interrupt blocks
    uint32_t cfg3_ = 1, cfg4_ = 0, cfg5_ = 0;
    uint32_t intEnable_ = 0, intRoute_ = 0, csumMark_ = 8;
    // MAC block
    uint32_t status_ = 0, command_ = 0, rxRing_ = 0, txRing_ = 0, ringSize_ = 0;
    uint32_t addrLo_ = 0, addrHi_ = 0, hashLo_ = 0, hashHi_ = 0;
    uint32_t intStatus_ = 0, intMask_ = 0, rxFilter_ = 0, macConfig_ = 0, pause_ = 0;
    uint32_t mdioCmd_ = 0, mdioData_ = 0, linkInt_ = 0;
    uint32_t rxIndex_ = 0, txIndex_ = 0;
    bool dmaHalted_ = false;   // after a master abort, until the next UMAC reset
    bool txHeld_ = false;
    ZkmacFaults faults_;
    ZkmacCounters counters_;
    bool lastIrq_ = false;
};

// Bits 31-26 of the big-endian CRC-32 of a group address: its bit in HASH_LO/HASH_HI.
uint32_t zkmacHashBit(const uint8_t mac[6]);

}  // namespace host::nic
