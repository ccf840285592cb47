// The Ethernet controller models and the choice of board. A model is a PCI device of the host
// bus (host/pci/pci_bus.h) with a wire (host/nic/wire.h). Host side only: cardhost, the
// benchmarks and the tests include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/nic/wire.h"
#include "host/pci/pci_bus.h"

namespace host::nic {

// What the model itself counted, for comparison with the card's figures (octets without FCS).
struct ModelCounters {
    uint64_t rxFrames = 0, rxOctets = 0;   // frames stored into the card's receive ring
    uint64_t txFrames = 0, txOctets = 0;   // frames the card sent that went onto the wire
    uint64_t rxMissed = 0;                 // no receive descriptor free
    uint64_t rxFiltered = 0;               // not for this station (address filter)
    uint64_t rxErrors = 0;                 // stored with an error status (injected or length)
    uint64_t txErrors = 0;
    uint64_t txLarge = 0;                  // large sends the controller cut into frames
    uint64_t txChecksummed = 0;            // frames whose checksums the controller filled in
};

class NicModel : public pci::Device {
public:
    using Transmit = std::function<void(const FrameRef* frames, size_t count)>;
    // Where the frames the card sends go, in batches (the wire's send, or a test's
    // collector); unset drops them. Set before the card starts.
    virtual void setTransmit(Transmit transmit) = 0;
    // Frames from the wire (without FCS), a batch at a time, on the wire's worker thread (or
    // in the caller in step mode).
    virtual void receive(const FrameRef* frames, size_t count) = 0;
    // The wire's carrier (the PHY's link follows it).
    virtual void setCarrier(bool up) = 0;
    // Runs the model's pending work in step mode (transmit kicks, deferred link changes,
    // auto-negotiation delays). The running card's models do this on their own threads.
    virtual void step() = 0;
    // A fault-injection command from the control socket: "crc", "align", "oversize",
    // "skip-desc", "collision N", "excess-collision", "pci-error", "link down", "link up",
    // "selftest-fail [0|1]", plus model-specific ones. The answer starts "ok" or "error".
    virtual std::string fault(const std::vector<std::string>& words) = 0;
    virtual ModelCounters counters() const = 0;
    virtual std::string name() const = 0;   // the board's name, as --board takes it
};

// The boards cardhost can give the card (--board NAME, or the profile setting "board").
struct BoardOptions {
    // The integrated MAC's PHY: MII identifier and part (0x50EF/10, 0x50EF/3, 0x1018/0x1E,
    // 0x1018/0x21) and its MII address; ignored by the RTL8139C+.
    uint16_t phyId = 0x50EF;
    uint16_t phyPart = 10;
    int phyAddress = 1;
    uint8_t mac[6] = {};   // the factory address (the card reads it from its own record)
};
constexpr const char* kDefaultBoard = "rtl8139cp";
// Null when name is no board or the board's model is not built (lib zjboards).
std::shared_ptr<NicModel> makeBoard(const std::string& name, const BoardOptions& options);
// The factories behind makeBoard, each defined with its model (libs zjnic_rtl8139, zjnic_zkmac).
std::shared_ptr<NicModel> makeRtl8139cpModel(const BoardOptions& options);
std::shared_ptr<NicModel> makeZkmacModel(const BoardOptions& options);

}  // namespace host::nic
