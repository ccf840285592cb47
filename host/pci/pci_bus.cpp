// The PCI bus model: configuration space, BAR windows through the host kernel's registry,
// bounds-checked DMA and level-triggered interrupt lines.
#include "host/pci/pci_bus.h"

#include <cstring>

#include "host/kernel/host_internal.h"

namespace host::pci {

// Joins device models to the host kernel's PCI registry. Attaching a device gives it a slot,
// indexed by its PCI handle, that holds its configuration bytes and interrupt level; the card's
// register and configuration accesses arrive through callbacks handed to the registry. DMA goes
// the other way: the device asks the bus, which checks the bus-master bit and the arena and
// returns a host pointer to copy through. One mutex guards the slot table, the configuration bytes
// and the arena; it is released before a device or an interrupt routine is called, since both may
// come back into the bus.
struct Bus::Slot {
    std::shared_ptr<Device> device;
    Identity id;
    int handle = -1;
    int vector = -1;
    uint8_t config[kCfgBytes] = {};
    std::atomic<bool> asserted{false};
};

namespace {
// Fills only the low bytes of a zeroed word, which relies on a little-endian host: bytes 34 12
// with width 2 give 0x1234.
uint32_t load(const uint8_t* p, int width) {
    uint32_t v = 0;
    std::memcpy(&v, p, size_t(width));
    return v;
}
void store(uint8_t* p, int width, uint32_t v) { std::memcpy(p, &v, size_t(width)); }
// Checks size and range but not alignment: offset 252 with width 4 ends at 256 and passes, 253
// does not.
bool validWidth(int offset, int width) {
    return (width == 1 || width == 2 || width == 4) && offset >= 0 && offset + width <= kCfgBytes;
}
}  // namespace

DmaArena DmaArena::moduleHeap() {
    Region r;
    if (!firstRegion(&r)) return {};
    return DmaArena(static_cast<uint8_t*>(r.base), r.size);
}

uint8_t* DmaArena::map(uint32_t busAddress, size_t length) const {
    // Rejecting an overlong transfer first keeps bytes_ - length below from wrapping.
    if (!base_ || length > bytes_) return nullptr;
    // The arena lies inside one 256 MB window: the bus address is the offset in that window.
    uintptr_t window = reinterpret_cast<uintptr_t>(base_) & ~uintptr_t(kBusAddressMask);
    uintptr_t p = window | (busAddress & kBusAddressMask);
    uintptr_t b = reinterpret_cast<uintptr_t>(base_);
    // With 0x1000 bytes and a length of 16 the last offset accepted is 0xFF0, whose transfer ends
    // exactly at the arena's end.
    if (p < b || p - b > bytes_ - length) return nullptr;
    return reinterpret_cast<uint8_t*>(p);
}

namespace {
// Descriptors are read and written while the driver works on them: a transfer of whole
// aligned words no longer than a descriptor goes word by word, each word at once, so that
// the ownership bit orders the buffer's contents around it as on a real bus.
constexpr size_t kDescriptorTransfer = 32;
// OR-ing the addresses tests both at once. With both aligned, 16 bytes go as four words, while 18
// or 64 bytes fall back to memcpy.
bool wordwise(const void* a, const void* b, size_t length) {
    return length <= kDescriptorTransfer && length % 4 == 0 &&
           (reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) % 4 == 0;
}
}  // namespace

// An unattached device gets false without pciError(); for a refused transfer Bus::dma has already
// called it by the time this returns.
bool Device::dmaRead(uint32_t busAddress, void* out, size_t length) {
    uint8_t* p = nullptr;
    if (!bus_ || !bus_->dma(*this, busAddress, length, &p)) return false;
    if (!wordwise(p, out, length)) {
        std::memcpy(out, p, length);
        return true;
    }
    // Acquire loads in ascending order: reads after a word the driver published with a release
    // also see what the driver stored before it.
    for (size_t i = 0; i < length / 4; ++i)
        static_cast<uint32_t*>(out)[i] = __atomic_load_n(reinterpret_cast<uint32_t*>(p) + i, __ATOMIC_ACQUIRE);
    return true;
}

bool Device::dmaWrite(uint32_t busAddress, const void* in, size_t length) {
    uint8_t* p = nullptr;
    if (!bus_ || !bus_->dma(*this, busAddress, length, &p)) return false;
    if (!wordwise(p, in, length)) {
        std::memcpy(p, in, length);
        return true;
    }
    // Each release store orders earlier writes before it, including frame bytes from a previous
    // dmaWrite. A reader that acquires a later word also sees the earlier ones.
    for (size_t i = 0; i < length / 4; ++i)
        __atomic_store_n(reinterpret_cast<uint32_t*>(p) + i, static_cast<const uint32_t*>(in)[i],
                         __ATOMIC_RELEASE);
    return true;
}

uint8_t* Device::dmaMap(uint32_t busAddress, size_t length) {
    uint8_t* p = nullptr;
    if (!bus_ || !bus_->dma(*this, busAddress, length, &p)) return nullptr;
    return p;
}

void Device::interruptLevel(bool asserted) {
    if (bus_) bus_->level(*this, asserted);
}

void Device::raiseConfigStatus(uint16_t bits) {
    if (bus_) bus_->orStatus(*this, bits);
}

Bus::Bus(DmaArena arena) : arena_(arena) {}

Bus::~Bus() {
    std::vector<int> handles;
    {
        // detach() takes the same non-recursive mutex, so the handles are gathered first and
        // detached after the lock is dropped.
        std::lock_guard<std::mutex> lk(mutex_);
        for (auto& s : slots_)
            if (s) handles.push_back(s->handle);
    }
    for (int h : handles) detach(h);
}

int Bus::attach(std::shared_ptr<Device> device) {
    if (!device) return -1;
    auto slot = std::make_shared<Slot>();
    slot->device = device;
    slot->id = device->identity();
    store(slot->config + kCfgVendor, 2, slot->id.vendor);
    store(slot->config + kCfgDevice, 2, slot->id.device);
    slot->config[kCfgRevision] = slot->id.revision;
    store(slot->config + kCfgClass, 3, slot->id.classCode);
    store(slot->config + kCfgSubVendor, 2, slot->id.subVendor);
    store(slot->config + kCfgSubsystem, 2, slot->id.subsystem);
    slot->config[kCfgIntPin] = 1;

    PciModel m;
    m.vendor = slot->id.vendor;
    m.device = slot->id.device;
    for (int b = 0; b < kBars; ++b) m.bar_bytes[b] = slot->id.barBytes[b];
    // The configuration callbacks hold a bare slot pointer, so the slot must outlive them;
    // detach() keeps a reference until unregisterPci() has returned.
    Slot* raw = slot.get();
    m.config_read = [this, raw](int offset, int width) { return configRead(*raw, offset, width); };
    m.config_write = [this, raw](int offset, int width, uint32_t v) {
        configWrite(*raw, offset, width, v);
    };
    // A weak reference keeps the registry from owning the model. Once the model is gone, reads
    // give all ones, like an unanswered PCI read.
    std::weak_ptr<Device> weak = device;
    m.bar_read = [weak](int bar, uint32_t offset, int width) -> uint32_t {
        auto d = weak.lock();
        return d ? d->read(bar, offset, width) : 0xFFFFFFFFu;
    };
    m.bar_write = [weak](int bar, uint32_t offset, int width, uint32_t v) {
        if (auto d = weak.lock()) d->write(bar, offset, width, v);
    };
    int handle = registerPci(std::move(m));
    slot->handle = handle;
    slot->vector = kPciVectorBase + handle;
    // Window addresses depend on the handle, so the BARs are filled in after registration. A size
    // of 0 leaves the BAR at 0.
    for (int b = 0; b < kBars; ++b) {
        uint32_t base = slot->id.barBytes[b]
                            ? uint32_t(kMmioBase + uintptr_t(handle) * kMmioHandleStride +
                                       uintptr_t(b) * kMmioBarStride)
                            : 0;
        store(slot->config + kCfgBar0 + 4 * b, 4, base);
    }
    slot->config[kCfgIntLine] = uint8_t(slot->vector);
    device->bus_ = this;
    device->handle_ = handle;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (slots_.size() <= size_t(handle)) slots_.resize(size_t(handle) + 1);
        slots_[size_t(handle)] = slot;
    }
    setInterruptLine(slot->vector, [raw] { return raw->asserted.load(); });
    return handle;
}

void Bus::detach(int handle) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (handle < 0 || size_t(handle) >= slots_.size()) return;
        // Moving the slot out under the lock makes later lookups of this handle find nothing, and
        // a second detach returns just below.
        slot = std::move(slots_[size_t(handle)]);
    }
    if (!slot) return;
    setInterruptLine(slot->vector, nullptr);
    unregisterPci(handle);
    slot->device->bus_ = nullptr;
    slot->device->handle_ = -1;
}

int Bus::vector(int handle) const {
    std::lock_guard<std::mutex> lk(mutex_);
    if (handle < 0 || size_t(handle) >= slots_.size() || !slots_[size_t(handle)]) return -1;
    return slots_[size_t(handle)]->vector;
}

uint32_t Bus::config(int handle, int offset, int width) const {
    std::shared_ptr<Slot> s;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (handle < 0 || size_t(handle) >= slots_.size()) return 0xFFFFFFFFu;
        s = slots_[size_t(handle)];
    }
    if (!s || !validWidth(offset, width)) return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> lk(mutex_);
    return load(s->config + offset, width);
}

uint32_t Bus::configRead(Slot& s, int offset, int width) {
    if (!validWidth(offset, width)) return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> lk(mutex_);
    return load(s.config + offset, width);
}

void Bus::configWrite(Slot& s, int offset, int width, uint32_t value) {
    if (!validWidth(offset, width)) return;
    bool command = false;
    uint16_t cmd = 0;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // Bytes are handled one by one because a write can span registers with different rules:
        // 0xFFFF0004 written with width 4 at 0x04 sets the command to 0x0004 and clears all status
        // bits.
        for (int i = 0; i < width; ++i) {
            int at = offset + i;
            uint8_t byte = uint8_t(value >> (8 * i));
            if (at < kCfgCacheLine && at != kCfgCommand && at != kCfgCommand + 1 &&
                at != kCfgStatus && at != kCfgStatus + 1)
                continue;   // identity is read-only
            if (at >= kCfgBar0 && at < kCfgBar0 + 4 * kBars) continue;   // fixed windows
            if (at == kCfgStatus || at == kCfgStatus + 1) {
                s.config[at] &= uint8_t(~byte);   // error bits: write 1 to clear
                continue;
            }
            if (at == kCfgIntPin) continue;
            s.config[at] = byte;
            if (at == kCfgCommand || at == kCfgCommand + 1) command = true;
        }
        cmd = uint16_t(load(s.config + kCfgCommand, 2));
    }
    // Called after unlocking, as the model may start a DMA or change its line here, and both take
    // mutex_.
    if (command) s.device->commandChanged(cmd);
}

bool Bus::dma(Device& device, uint32_t busAddress, size_t length, uint8_t** where) {
    std::shared_ptr<Slot> s;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        int h = device.handle_;
        if (h >= 0 && size_t(h) < slots_.size()) s = slots_[size_t(h)];
    }
    if (!s) return false;
    uint8_t* p = nullptr;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // The card makes its heap after the bus exists: an empty arena is the heap's.
        if (!arena_.base()) arena_ = DmaArena::moduleHeap();
        // Bus mastering turned off and a range outside the arena end the same way: error bits set
        // and no pointer.
        bool master = load(s->config + kCfgCommand, 2) & kCmdBusMaster;
        p = master ? arena_.map(busAddress, length) : nullptr;
        if (!p) {
            uint16_t st = uint16_t(load(s->config + kCfgStatus, 2));
            store(s->config + kCfgStatus, 2, st | kStatusSignaledSerr | kStatusMasterAbort);
        }
    }
    if (!p) {
        // The model is expected to answer with interruptLevel(), which locks mutex_, so this must
        // follow the unlock.
        device.pciError();
        return false;
    }
    *where = p;
    return true;
}

void Bus::level(Device& device, bool asserted) {
    std::shared_ptr<Slot> s;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        int h = device.handle_;
        if (h >= 0 && size_t(h) < slots_.size()) s = slots_[size_t(h)];
    }
    if (!s) return;
    // The exchange is atomic, so when two threads raise the line together only one of them sees
    // the edge.
    bool was = s->asserted.exchange(asserted);
    // The interrupt thread re-runs the routines while the line stays high, so only a rising
    // edge needs raising.
    if (asserted && !was && !step_.load()) raiseInterrupt(s->vector);
}

void Bus::orStatus(Device& device, uint16_t bits) {
    std::lock_guard<std::mutex> lk(mutex_);
    int h = device.handle_;
    if (h < 0 || size_t(h) >= slots_.size() || !slots_[size_t(h)]) return;
    uint8_t* st = slots_[size_t(h)]->config + kCfgStatus;
    store(st, 2, load(st, 2) | bits);
}

bool Bus::asserted(int handle) const {
    std::lock_guard<std::mutex> lk(mutex_);
    if (handle < 0 || size_t(handle) >= slots_.size() || !slots_[size_t(handle)]) return false;
    return slots_[size_t(handle)]->asserted.load();
}

void Bus::setStepMode(bool on) { step_.store(on); }

int Bus::serviceInterrupts(int rounds) {
    int ran = 0;
    for (int r = 0; r < rounds; ++r) {
        std::vector<int> vectors;
        {
            // Routines touch device registers, which can lead back to level() and this lock, so
            // the vectors are copied out first.
            std::lock_guard<std::mutex> lk(mutex_);
            for (auto& s : slots_)
                if (s && s->asserted.load()) vectors.push_back(s->vector);
        }
        if (vectors.empty()) break;
        bool any = false;
        // |= does not short-circuit, so each collected vector gets its turn even after one has
        // run.
        for (int v : vectors) any |= runInterruptRoutines(v);
        // A line that no routine serves would stay high, so a pass that ran nothing ends the loop.
        if (!any) break;
        ++ran;
    }
    return ran;
}

}  // namespace host::pci
