// The PCI bus model: configuration space, register windows, bounds-checked DMA and the
// level-triggered interrupt line, threaded and in step mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/kernel/host_internal.h"
#include "host/pci/pci_bus.h"
#include "tests/support/eventually.h"

namespace {

using host::pci::Bus;
using host::pci::DmaArena;

// Drives the bus from both ends. TestDevice plays a controller whose line is high while status &
// mask is non-zero, and the tests reach it through the host_pci and host_reg calls the card uses;
// its DMA runs against a block that Arena allocates. For interrupts, isr counts its runs in an
// IsrState and acknowledges from a chosen run on. One test leaves delivery to the interrupt
// thread, the other runs the routines itself in step mode. The IsrState lives on the test's stack,
// so the routine is disconnected before the test ends.
constexpr uint32_t kStatus = 0x00, kMask = 0x04, kScratch = 0x08;

// A device with a status register (write 1 to clear), a mask and a scratch register.
class TestDevice : public host::pci::Device {
public:
    // BARs 0 and 2 exist and BAR 1 does not, so that the tests also cover a gap.
    host::pci::Identity identity() const override {
        host::pci::Identity id;
        id.vendor = 0x1234;
        id.device = 0x5678;
        id.revision = 3;
        id.barBytes[0] = 0x100;
        id.barBytes[2] = 0x4000;
        return id;
    }
    uint32_t read(int bar, uint32_t offset, int width) override {
        std::lock_guard<std::mutex> lk(mutex);
        lastWidth = width;
        // Echoing the offset under a BAR 2 marker shows that an access reached the right window:
        // 0x3FFC reads as 0xB2003FFC.
        if (bar == 2) return 0xB2000000u | offset;
        if (offset == kStatus) return status;
        if (offset == kMask) return mask;
        if (offset == kScratch) return scratch;
        return 0;
    }
    void write(int bar, uint32_t offset, int width, uint32_t value) override {
        std::lock_guard<std::mutex> lk(mutex);
        lastWidth = width;
        if (bar != 0) return;
        if (offset == kStatus) status &= ~value;
        if (offset == kMask) mask = value;
        if (offset == kScratch) scratch = value;
        // The bus takes no model lock in this call, so the level can be reported with the mutex
        // held, in step with status and mask. Acknowledging and masking both drop the line here.
        interruptLevel((status & mask) != 0);
    }
    // Takes no lock: the bus calls it inside the failing copy, on the caller's thread.
    void pciError() override { ++pciErrors; }
    void raise(uint32_t bits) {
        std::lock_guard<std::mutex> lk(mutex);
        status |= bits;
        interruptLevel((status & mask) != 0);
    }
    bool copyIn(uint32_t bus, void* out, size_t n) { return dmaRead(bus, out, n); }
    bool copyOut(uint32_t bus, const void* in, size_t n) { return dmaWrite(bus, in, n); }

    std::mutex mutex;
    uint32_t status = 0, mask = 0, scratch = 0;
    int lastWidth = 0;
    std::atomic<int> pciErrors{0};
};

struct Arena {
    Arena() : base(static_cast<uint8_t*>(host_alloc_cmem(kBytes))) {}
    static constexpr size_t kBytes = 1 << 20;
    uint8_t* base;
    DmaArena arena() const { return DmaArena(base, kBytes); }
};

uintptr_t window(int handle, int bar) { return host_pci_mapped_base(handle, bar); }

TEST(PciBus, ConfigurationSpaceAndRegisterWindows) {
    Arena mem;
    Bus bus(mem.arena());
    auto dev = std::make_shared<TestDevice>();
    int h = bus.attach(dev);
    ASSERT_GE(h, 0);
    EXPECT_EQ(host_pci_find(0x1234, 0x5678), h);
    EXPECT_EQ(host_pci_config_read(h, host::pci::kCfgVendor, 2), 0x1234u);
    EXPECT_EQ(host_pci_config_read(h, host::pci::kCfgDevice, 2), 0x5678u);
    EXPECT_EQ(host_pci_config_read(h, host::pci::kCfgRevision, 1), 3u);
    EXPECT_EQ(host_pci_config_read(h, host::pci::kCfgIntLine, 1), uint32_t(bus.vector(h)));
    EXPECT_EQ(host_pci_vector(h), bus.vector(h));
    // Identity and BARs are read-only; latency and command take what is written.
    host_pci_config_write(h, host::pci::kCfgVendor, 2, 0xFFFF);
    host_pci_config_write(h, host::pci::kCfgBar0, 4, 0x12345678);
    host_pci_config_write(h, host::pci::kCfgLatency, 1, 0xF0);
    EXPECT_EQ(host_pci_config_read(h, host::pci::kCfgVendor, 2), 0x1234u);
    EXPECT_EQ(host_pci_config_read(h, host::pci::kCfgBar0, 4), uint32_t(window(h, 0)));
    EXPECT_EQ(host_pci_config_read(h, host::pci::kCfgLatency, 1), 0xF0u);
    EXPECT_EQ(window(h, 1), 0u) << "no BAR 1";

    host_reg_write(window(h, 0) + kScratch, 4, 0xCAFEF00D);
    EXPECT_EQ(host_reg_read(window(h, 0) + kScratch, 4), 0xCAFEF00Du);
    // The device returns all 32 bits whatever the width; lastWidth shows what was passed on.
    EXPECT_EQ(host_reg_read(window(h, 0) + kScratch, 2), 0xCAFEF00Du) << "the model sees the width";
    EXPECT_EQ(dev->lastWidth, 2);
    EXPECT_EQ(host_reg_read(window(h, 2) + 0x3FFC, 4), 0xB2003FFCu);
    // BAR 0 is 0x100 bytes long: offset 0x100 is the first outside, and 0xFE + 4 = 0x102 ends
    // outside.
    EXPECT_EQ(host_reg_read(window(h, 0) + 0x100, 4), 0xFFFFFFFFu) << "past the BAR";
    EXPECT_EQ(host_reg_read(window(h, 0) + 0xFE, 4), 0xFFFFFFFFu) << "straddles the end";
    EXPECT_EQ(host_reg_read(window(h, 0), 3), 0xFFFFFFFFu) << "no 3-byte access";

    bus.detach(h);
    EXPECT_EQ(host_pci_find(0x1234, 0x5678), -1);
    // dev is still alive here, so the all-ones answer comes from the withdrawn registration.
    EXPECT_EQ(host_reg_read(window(h, 0) + kScratch, 4), 0xFFFFFFFFu);
}

TEST(PciBus, DmaIsCheckedAgainstTheArena) {
    Arena mem;
    Bus bus(mem.arena());
    auto dev = std::make_shared<TestDevice>();
    int h = bus.attach(dev);
    uint32_t inside = DmaArena::busAddress(mem.base + 64);
    uint8_t buf[16] = {1, 2, 3};
    // A new slot's command register is zero, so this copy fails although its range is good.
    EXPECT_FALSE(dev->copyOut(inside, buf, sizeof buf)) << "bus mastering is off";
    EXPECT_EQ(dev->pciErrors.load(), 1);
    host_pci_config_write(h, host::pci::kCfgStatus, 2, 0xFFFF);   // clears the error bits
    EXPECT_EQ(host_pci_config_read(h, host::pci::kCfgStatus, 2), 0u);
    host_pci_config_write(h, host::pci::kCfgCommand, 2, host::pci::kCmdBusMaster);

    // Edges of the arena: 16 bytes from kBytes - 16 stop exactly at its end, from kBytes - 15 one
    // byte past it, and 8 bytes from 4 below the base straddle its start.
    struct Case {
        const char* name;
        uint32_t bus;
        size_t length;
        bool ok;
    } cases[] = {
        {"inside", inside, sizeof buf, true},
        {"last bytes", DmaArena::busAddress(mem.base + Arena::kBytes - 16), 16, true},
        {"one past the end", DmaArena::busAddress(mem.base + Arena::kBytes - 15), 16, false},
        {"below the arena", DmaArena::busAddress(mem.base) - 4, 8, false},
        {"far outside", 0x0FFFFF00u, 16, false},
        {"longer than the arena", inside, Arena::kBytes + 1, false},
    };
    for (const Case& c : cases) {
        int before = dev->pciErrors.load();
        std::vector<uint8_t> data(c.length, 0x5A);
        EXPECT_EQ(dev->copyOut(c.bus, data.data(), data.size()), c.ok) << c.name;
        EXPECT_EQ(dev->pciErrors.load(), before + (c.ok ? 0 : 1)) << c.name;
        uint32_t st = host_pci_config_read(h, host::pci::kCfgStatus, 2);
        EXPECT_EQ((st & host::pci::kStatusSignaledSerr) != 0, !c.ok) << c.name;
        // Writing back the bits just read clears them, so that the next case sees only its own
        // error.
        host_pci_config_write(h, host::pci::kCfgStatus, 2, st);
    }
    uint8_t back[16] = {};
    ASSERT_TRUE(dev->copyIn(inside, back, sizeof back));
    // 0x5A comes from the first case; the copy refused earlier would have left 1.
    EXPECT_EQ(back[0], 0x5A);
}

struct IsrState {
    TestDevice* dev = nullptr;
    uintptr_t base = 0;
    // Atomic because the interrupt thread counts while the test thread polls.
    std::atomic<int> runs{0};
    std::atomic<int> inInterrupt{0};
    int clearAfter = 1;   // the routine acknowledges from this run on
};

void isr(void* arg) {
    auto* s = static_cast<IsrState*>(arg);
    s->inInterrupt += host_int_context() != 0;
    int run = ++s->runs;
    // Writing back what was read clears just those status bits; a bit raised between the read and
    // the write stays pending.
    if (run >= s->clearAfter) host_reg_write(s->base + kStatus, 4, host_reg_read(s->base + kStatus, 4));
}

bool waitFor(const std::function<bool()>& cond) {
    return zjtest::eventually(cond, std::chrono::milliseconds(2000), std::chrono::milliseconds(1));
}

TEST(PciBus, TheLineStaysAssertedUntilTheStatusIsCleared) {
    Arena mem;
    Bus bus(mem.arena());
    auto dev = std::make_shared<TestDevice>();
    int h = bus.attach(dev);
    IsrState s;
    s.dev = dev.get();
    s.base = window(h, 0);
    s.clearAfter = 3;   // two runs leave the status set: the line asks again
    ASSERT_EQ(host_int_connect(bus.vector(h), isr, &s), 0);
    dev->raise(0x1);
    EXPECT_FALSE(bus.asserted(h)) << "masked";
    // The status bit is already set, so unmasking it is what makes the rising edge.
    host_reg_write(s.base + kMask, 4, 0x1);
    // isr counts a run before it acknowledges, so the third count can be seen with the line still
    // high; hence both conditions.
    ASSERT_TRUE(waitFor([&] { return s.runs.load() >= 3 && !bus.asserted(h); }));
    EXPECT_EQ(s.runs.load(), 3);
    EXPECT_EQ(s.inInterrupt.load(), 3);
    host_int_disconnect(bus.vector(h), isr, &s);
}

TEST(PciBus, StepModeRunsTheRoutinesInTheCaller) {
    Arena mem;
    Bus bus(mem.arena());
    bus.setStepMode(true);
    auto dev = std::make_shared<TestDevice>();
    int h = bus.attach(dev);
    IsrState s;
    s.dev = dev.get();
    s.base = window(h, 0);
    ASSERT_EQ(host_int_connect(bus.vector(h), isr, &s), 0);
    host_reg_write(s.base + kMask, 4, 0x3);
    EXPECT_EQ(bus.serviceInterrupts(), 0) << "nothing pending";
    dev->raise(0x2);
    // Gives a wrongly raised interrupt time to reach the thread, which would show in runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s.runs.load(), 0) << "no thread delivers in step mode";
    // The first pass runs isr, which clears the status at once; the second finds no line high and
    // ends the loop, so the count is 1.
    EXPECT_EQ(bus.serviceInterrupts(), 1);
    EXPECT_EQ(s.runs.load(), 1);
    EXPECT_FALSE(bus.asserted(h));
    host_int_disconnect(bus.vector(h), isr, &s);
}

}  // namespace
