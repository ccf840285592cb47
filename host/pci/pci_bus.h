// The host's PCI bus: a configuration space per device, the device's BARs mapped to its
// register handlers, bus-master DMA through one bounds-checked arena, and one level-triggered
// interrupt line per device (asserted while the model's status & mask is non-zero).
// Host side only: the device models (host/nic), cardhost and the tests include it; the card
// reaches the bus through host/kernel/host_api.h (host_pci_*, host_reg_*).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace host::pci {

// The card's bus addresses are its DMA pointers masked to 28 bits: the arena never crosses a
// 256 MB boundary, so the mask loses nothing inside it.
constexpr uint32_t kBusAddressMask = 0x0FFFFFFF;

// Configuration-space offsets and bits of a type-0 header.
enum : int {
    kCfgVendor = 0x00, kCfgDevice = 0x02, kCfgCommand = 0x04, kCfgStatus = 0x06,
    kCfgRevision = 0x08, kCfgClass = 0x09, kCfgCacheLine = 0x0C, kCfgLatency = 0x0D,
    kCfgBar0 = 0x10, kCfgSubVendor = 0x2C, kCfgSubsystem = 0x2E, kCfgIntLine = 0x3C,
    kCfgIntPin = 0x3D, kCfgBytes = 256,
};
enum : uint16_t {
    kCmdMemory = 0x0002, kCmdBusMaster = 0x0004,
    // Status bits a bad DMA sets (write 1 to clear).
    kStatusMasterAbort = 0x2000, kStatusSignaledSerr = 0x4000,
};
constexpr int kBars = 6;
constexpr uint32_t kMaxBarBytes = 0x00100000;   // one mapped window per BAR, at most 1 MB

// The memory a device may reach by bus-master DMA: by default the card's module heap, which
// cacheDmaMalloc draws from.
class DmaArena {
public:
    DmaArena() = default;
    DmaArena(uint8_t* base, size_t bytes) : base_(base), bytes_(bytes) {}
    // The region of the card's heap (the host's first contiguous region); empty before one.
    static DmaArena moduleHeap();

    // Where [bus, bus + length) lies in the host, or null when any byte is outside.
    uint8_t* map(uint32_t busAddress, size_t length) const;
    static uint32_t busAddress(const void* p) {
        return uint32_t(reinterpret_cast<uintptr_t>(p)) & kBusAddressMask;
    }
    uint8_t* base() const { return base_; }
    size_t bytes() const { return bytes_; }

private:
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
};

struct Identity {
    uint16_t vendor = 0, device = 0;
    uint8_t revision = 0;
    uint32_t classCode = 0x020000;   // Ethernet controller
    uint16_t subVendor = 0, subsystem = 0;
    uint32_t barBytes[kBars] = {};   // 0: no such BAR; each at most kMaxBarBytes
};

class Bus;

// What a controller model implements. The bus calls read/write from the card's tasks (with
// the card's interrupt lock held) and from its own threads, so a model guards its state with
// its own mutex. A model reports its interrupt level through interruptLevel() after every
// change of its status or mask, and never calls the bus while it holds the lock that its
// read/write take, except through the calls below (they take no model lock).
class Device {
public:
    virtual ~Device() = default;
    virtual Identity identity() const = 0;
    virtual uint32_t read(int bar, uint32_t offset, int width) = 0;
    virtual void write(int bar, uint32_t offset, int width, uint32_t value) = 0;
    // A DMA of this device fell outside the arena: the bus has set the configuration status
    // bits; the model raises its system-error interrupt status (and then interruptLevel()).
    virtual void pciError() = 0;
    // The card wrote the command register (bus-master and memory enable).
    virtual void commandChanged(uint16_t /*command*/) {}

    Bus* bus() const { return bus_; }
    int handle() const { return handle_; }

protected:
    // Bus-master DMA; false (and pciError() called) when any byte is outside the arena or bus
    // mastering is off.
    bool dmaRead(uint32_t busAddress, void* out, size_t length);
    bool dmaWrite(uint32_t busAddress, const void* in, size_t length);
    // The arena's bytes in place (no copy) or null, with the same check and error.
    uint8_t* dmaMap(uint32_t busAddress, size_t length);
    // The model's line: true while status & mask != 0.
    void interruptLevel(bool asserted);
    // Sets configuration status bits (an injected system error: kStatusSignaledSerr).
    void raiseConfigStatus(uint16_t bits);

private:
    friend class Bus;
    Bus* bus_ = nullptr;
    int handle_ = -1;
};

// One bus per card. attach registers the device with the host kernel, so that the card finds
// it with host_pci_find and reaches its BARs with host_reg_read/host_reg_write.
class Bus {
public:
    // An empty arena stands for the card's module heap, looked up at the first DMA.
    explicit Bus(DmaArena arena = {});
    ~Bus();   // detaches every device
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    int attach(std::shared_ptr<Device> device);   // the PCI handle, or -1
    void detach(int handle);
    int vector(int handle) const;                 // the interrupt vector the card connects
    uint32_t config(int handle, int offset, int width) const;
    DmaArena arena() const {
        std::lock_guard<std::mutex> lk(mutex_);
        return arena_;
    }

    // Step mode (unit tests): interrupts are not delivered by the interrupt thread; the test
    // calls serviceInterrupts, which runs the routines the card connected, in the caller and
    // in interrupt context, while a line stays asserted (at most rounds passes). Returns the
    // number of passes that ran routines.
    void setStepMode(bool on);
    bool stepMode() const { return step_.load(); }
    int serviceInterrupts(int rounds = 16);

    // Used by Device.
    bool dma(Device& device, uint32_t busAddress, size_t length, uint8_t** where);
    void level(Device& device, bool asserted);
    void orStatus(Device& device, uint16_t bits);
    bool asserted(int handle) const;

private:
    struct Slot;
    uint32_t configRead(Slot& s, int offset, int width);
    void configWrite(Slot& s, int offset, int width, uint32_t value);

    DmaArena arena_;
    std::atomic<bool> step_{false};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace host::pci
